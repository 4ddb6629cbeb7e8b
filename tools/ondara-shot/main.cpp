// ondara-shot: draws one of the app's widgets into a PNG file, for reviewing views without a
// desktop. Offscreen unless QT_QPA_PLATFORM says otherwise (xcb under Xvfb works too).
//   ondara-shot NAME -o FILE [--scale S] [--dark] [--size WxH]      ondara-shot --list
//   ondara-shot menubar -o DIR [--scale S]     (every menu-bar picture of the fixture into DIR)
//   ondara-shot connections-table -o FILE [--fixture connections | --socket PATH]
//   ondara-shot process-menu -o FILE [--socket PATH --pid P]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "advice_shots.hpp"
#include "inspector_shots.hpp"
#include "menubar_shots.hpp"
#include "process_menu_shots.hpp"
#include "monitor_shots.hpp"
#include "network_shots.hpp"
#include "map_shots.hpp"
#include "ondara/testkit/appearance.hpp"
#include "ondara/testkit/screenshot.hpp"
#include "ondara/ui/shell/named_widgets.hpp"
#include "connections_shots.hpp"
#include "diagnose_shots.hpp"
#include "history_shots.hpp"
#include "process_list_shots.hpp"
#include "shell_shots.hpp"
#include "settings_shots.hpp"
#include "usage_shots.hpp"

namespace {

// Returns 2 so that callers can write "return usage()". Status 2 stands for a bad call or an
// unknown name, and 1 for a picture that could not be written.
int usage() {
  std::fputs(
      "usage: ondara-shot NAME -o FILE.png [--scale S] [--dark]\n       ondara-shot menubar -o DIR [--scale S]\n"
      "       ondara-shot --list\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // These calls get the whole argument list before anything is parsed here, because they take
  // options that the loop below would refuse, such as --select for the monitor. The monitor and
  // settings names are looked for in argv[1] alone, so they have to come before any option.
  if (argc > 1 && ondara::shots::is_monitor_shot(argv[1])) return ondara::shots::monitor_shot_main(argc, argv);
  if (ondara::shots::is_history_call(argc, argv)) return ondara::shots::history_shot_main(argc, argv);
  if (argc > 1 && ondara::shots::is_settings_shot(argv[1])) return ondara::shots::settings_shot_main(argc, argv);
  std::string name;
  std::string out;
  double scale = 1.0;
  bool list = false;
  bool dark = false;
  std::string fixture;
  std::string socket;
  std::int32_t pid = 0;
  int width = 0;
  int height = 0;
  // Options that take a value also test i + 1 < argc. Given last without its value, "-o" matches
  // no branch, is no name because of its dash, and ends in usage().
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--list") {
      list = true;
    } else if ((arg == "-o" || arg == "--output") && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--fixture" && i + 1 < argc) {
      fixture = argv[++i];
    } else if (arg == "--socket" && i + 1 < argc) {
      socket = argv[++i];
    } else if (arg == "--pid" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      // The end pointer catches trailing text: "12x" stops at the x and is refused. An empty value
      // converts to 0 and fails value <= 0. The upper bound has to be tested while the number is
      // still a long, before it is narrowed to 32 bits.
      if (*end != '\0' || value <= 0 || value > INT32_MAX) return usage();
      pid = static_cast<std::int32_t>(value);
    } else if (arg == "--dark") {
      dark = true;
    } else if (arg == "--size" && i + 1 < argc) {
      // The window at another size than its own, e.g. its least one (a top-level keeps its minimum).
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) return usage();
    } else if (arg == "--scale" && i + 1 < argc) {
      char* end = nullptr;
      scale = std::strtod(argv[++i], &end);
      // Written as a negated range so that "nan", which strtod accepts, is refused too: every
      // comparison with it is false. An empty value gives 0 and fails the same test.
      if (*end != '\0' || !(scale > 0 && scale <= 8)) return usage();
    } else if (!arg.empty() && arg[0] != '-' && name.empty()) {
      // Only the first bare word becomes the name; a second one falls through to usage().
      name = arg;
    } else {
      return usage();
    }
  }
  // Answered before the name and output checks and before any QApplication exists, so --list works
  // alone and without a display. The names are string views, which need not end in a zero byte,
  // hence the explicit length in each format.
  if (list) {
    for (auto n : ondara::ui::widget_names()) std::printf("%.*s\n", int(n.size()), n.data());
    for (auto n : ondara::shots::shell_shot_names()) std::printf("%.*s\n", int(n.size()), n.data());
    for (auto n : ondara::shots::inspector_shot_names()) std::printf("%.*s\n", int(n.size()), n.data());
    for (auto n : ondara::shots::process_list_shot_names()) std::printf("%.*s\n", int(n.size()), n.data());
    for (auto n : ondara::shots::process_menu_shot_names()) std::printf("%.*s\n", int(n.size()), n.data());
    for (auto n : ondara::shots::connections_shot_names()) std::printf("%.*s\n", int(n.size()), n.data());
    for (auto n : ondara::shots::network_shot_names()) std::printf("%.*s\n", int(n.size()), n.data());
    for (auto n : ondara::shots::diagnose_shot_names()) std::printf("%.*s\n", int(n.size()), n.data());
    for (auto n : ondara::shots::advice_shot_names()) std::printf("%.*s\n", int(n.size()), n.data());
    for (auto n : ondara::shots::map_shot_names()) std::printf("%.*s\n", int(n.size()), n.data());
    for (auto n : ondara::shots::usage_shot_names()) std::printf("%.*s\n", int(n.size()), n.data());
    // Written out by hand because these pictures are not made by the factories listed above:
    // monitor and summary leave at the top of main, menubar and tray-popup are handled at its end.
    // A new name of this kind has to be added here as well.
    std::puts("menubar");
    std::puts("tray-popup");
    std::puts("monitor");
    std::puts("summary");
    std::puts("settings");
    std::puts("settings-end");
    std::puts("menubar-sheet");
    return 0;
  }
  if (name.empty() || out.empty()) return usage();

  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The platform variable has to be set before this line, since Qt picks its platform plugin while
  // the application object is constructed. The 0 passed to setenv keeps a value that the caller
  // has already set.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ondara"));
  ondara::testkit::use_appearance(dark);
  QApplication::setApplicationVersion(QStringLiteral(ONDARA_VERSION));
  std::string problem;
  // The factories are asked in turn, and a null result passes the name on to the next. This one
  // can also fill in a problem, which ends the run at once; otherwise the name would travel on and
  // be reported as unknown.
  auto shot = ondara::shots::make_connections_shot(name, fixture, socket, &problem);
  if (!problem.empty()) {
    std::fprintf(stderr, "ondara-shot: %s\n", problem.c_str());
    return 2;
  }
  if (!shot) shot = ondara::shots::make_shell_shot(name);
  if (!shot) shot = ondara::shots::make_inspector_shot(name);
  if (!shot) shot = ondara::shots::make_process_list_shot(name);
  // The problem text is checked again after this call, as this factory also depends on the socket
  // and pid given by the user.
  if (!shot) shot = ondara::shots::make_process_menu_shot(name, socket, pid, &problem);
  if (!problem.empty()) {
    std::fprintf(stderr, "ondara-shot: %s\n", problem.c_str());
    return 2;
  }
  if (!shot) shot = ondara::shots::make_network_shot(name);
  if (!shot) shot = ondara::shots::make_diagnose_shot(name);
  if (!shot) shot = ondara::shots::make_advice_shot(name);
  if (!shot) shot = ondara::shots::make_map_shot(name);
  if (!shot) shot = ondara::shots::make_usage_shot(name);
  if (shot) {
    QWidget& window = shot->widget();
    // Testing the width is enough: --size accepts only a pair in which both numbers are above
    // zero.
    if (width > 0) window.resize(width, height);
    // Layouts asked for by the last changes are done before the picture is taken.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    if (!ondara::testkit::save_png(window, QString::fromStdString(out), scale)) {
      std::fprintf(stderr, "ondara-shot: cannot write %s\n", out.c_str());
      return 1;
    }
    // Widget sizes are in points and the file is in pixels, so a window 1200 wide at scale 2 is
    // printed as 2400.
    std::printf("%s: %s, %.0fx%.0f pixels\n", out.c_str(), name.c_str(), window.width() * scale,
                window.height() * scale);
    return 0;
  }
  // Here the output is a directory, not a file.
  if (name == "menubar") return ondara::shot::write_menubar_shots(out, scale) ? 0 : 1;
  // Reached only by names that no factory took. These widgets are saved as they are made, without
  // the event rounds that the shots above get.
  auto widget = name == "tray-popup" ? ondara::shot::make_tray_popup()
                                     : ondara::ui::make_named_widget(name);
  if (!widget) {
    std::fprintf(stderr, "ondara-shot: no widget named %s (see --list)\n", name.c_str());
    return 2;
  }
  if (width > 0) widget->resize(width, height);
  if (!ondara::testkit::save_png(*widget, QString::fromStdString(out), scale)) {
    std::fprintf(stderr, "ondara-shot: cannot write %s\n", out.c_str());
    return 1;
  }
  const auto w = widget->width() * scale;
  const auto h = widget->height() * scale;
  std::printf("%s: %s, %.0fx%.0f pixels\n", out.c_str(), name.c_str(), w, h);
  return 0;
}
