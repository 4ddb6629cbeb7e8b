/*
 * Runs the tool for the History pictures, from the arguments to the exit status. The main function
 * checks the options, prepares a settings folder of its own, starts the Qt application and hands
 * over to a runner that writes either one named picture or the fixture's whole set. Each picture
 * gets its own session, a client joined to a fresh scripted daemon or to the given socket, so
 * nothing done for one picture carries over to the next. The picture functions then build the
 * widget, send it pointer events or clicks, run the event loop until the data is in, and save it.
 */
#include "history_shots.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/testkit/appearance.hpp"
#include "ondara/testkit/environment.hpp"
#include "ondara/testkit/screenshot.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/ui/history/full_recording_bar.hpp"
#include "ondara/ui/history/history_charts.hpp"
#include "ondara/ui/history/history_tab_view.hpp"
#include "ondara/ui/kit/time_window_picker.hpp"

namespace ondara::shots {

namespace {

using Results = std::map<std::string, std::string>;

// Results map a method's name to its answer as JSON text. A variant holds only the methods whose
// answers differ; the session lays them over the common results.
struct HistoryFixture {
  double now = 0;
  Results results;
  std::map<std::string, Results> variants;
};

// Runs events until done() holds or `ms` have passed, without telling the caller which. The last
// round handles what the final step has queued. With a done() that is always false it serves as a
// pause in which the interface keeps working, and the picture functions use it that way.
template <class F>
void history_pump_until(F done, int ms) {
  const QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QCoreApplication::processEvents();
}

Results history_read_results(const QJsonObject& object) {
  Results out;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const QJsonValue v = it.value();
    // The scripted daemon takes text, so each value is written back as compact JSON. Only arrays
    // and objects survive: toObject() turns a number, a string or null into an empty object.
    const QByteArray text = v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                        : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    out[it.key().toStdString()] = text.toStdString();
  }
  return out;
}

std::optional<HistoryFixture> load_history_fixture(const std::string& name_or_path) {
  QString path = QString::fromStdString(name_or_path);
  // An existing path wins; otherwise the text is a fixture's name, so "history" becomes
  // history.json in the fixtures folder.
  if (!QFileInfo::exists(path)) path = QStringLiteral(ONDARA_FIXTURES_DIR "/") + path + QStringLiteral(".json");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
  // Text that is not valid JSON also ends up as an empty object, so it fails here just as a
  // missing file does above.
  if (root.isEmpty()) return std::nullopt;
  HistoryFixture f;
  f.now = root.value(QStringLiteral("now")).toDouble();
  f.results = history_read_results(root.value(QStringLiteral("results")).toObject());
  const QJsonObject variants = root.value(QStringLiteral("variants")).toObject();
  for (auto it = variants.begin(); it != variants.end(); ++it) {
    f.variants[it.key().toStdString()] = history_read_results(it.value().toObject());
  }
  return f;
}

// One daemon and client for one picture.
struct HistorySession {
  std::unique_ptr<testkit::ScriptedDaemon> daemon;
  core::DaemonClient client;
  double clock = 0;

  HistorySession(const HistoryFixture* fixture, const std::string& variant, const std::string& socket) {
    if (fixture) {
      Results results = fixture->results;
      // A name without a variant leaves the common answers as they are.
      if (const auto it = fixture->variants.find(variant); it != fixture->variants.end()) {
        for (const auto& [method, text] : it->second) results[method] = text;
      }
      daemon = std::make_unique<testkit::ScriptedDaemon>(std::move(results));
      client.setSocketPath(daemon->socketPath());
      clock = fixture->now;
      // The callback holds this object's address, so a session must stay where it was built; both
      // users keep it as a local variable. It makes the client's time the fixture's, so that
      // stored rows keep their age whenever the tool is run.
      client.setWallClock([this] { return clock; });
    } else {
      client.setSocketPath(QString::fromStdString(socket));
    }
  }
  // Call after the daemon is prepared and the time window is chosen. The wait ends as soon as the
  // version is known or the client is not connected, and after five seconds at the latest.
  void link() {
    client.connect();
    client.fetchStatus();
    client.fetchSystemState();
    history_pump_until([&] { return client.daemonVersion().has_value() || !client.isConnected(); }, 5000);
  }
};

bool history_write(QWidget& widget, const QString& path, const char* name) {
  if (!testkit::save_png(widget, path)) {
    std::fprintf(stderr, "ondara-shot: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s: %s, %dx%d pixels\n", qPrintable(path), name, widget.width(), widget.height());
  return true;
}

// Prints what the client recorded as failed. This does not touch the exit status, which depends on
// whether the picture could be written; the refused recording shot counts on that, as its failure
// is the point.
void history_report(const core::DaemonClient& client) {
  for (auto it = client.failures().begin(); it != client.failures().end(); ++it) {
    std::fprintf(stderr, "ondara-shot: %s: %s\n", qPrintable(it.key()), qPrintable(it.value()));
  }
  if (client.lastError()) std::fprintf(stderr, "ondara-shot: %s\n", qPrintable(*client.lastError()));
}

// The point at `fraction` of the CPU chart's plot width, half way down.
std::optional<QPoint> history_cpu_point(ui::HistoryTabView& tab, double fraction) {
  auto* chart = tab.resourceCard(model::history::Resource::Cpu)->chart();
  if (!chart) return std::nullopt;
  const QRectF plot = chart->plotRect();
  // In widget coordinates: a plot that starts at x = 40 and is 1000 wide gives x = 140 for a
  // fraction of 0.1.
  return QPoint(int(plot.left() + plot.width() * fraction), int(plot.center().y()));
}

void history_send_mouse(QWidget* to, QEvent::Type type, QPoint at) {
  // Qt's rules for the two button fields: a move is caused by no button, a press has the left
  // button in both, and a release names the left button as its cause but no longer lists it as
  // held.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
  QMouseEvent event(type, QPointF(at), to->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(to, &event);
}

struct TabShot {
  std::string variant;
  int width = 1280;
  int height = 900;
  std::optional<model::TimeWindow> window;
  // Each step includes the one before: Hover only moves the pointer, Pin also clicks there, and
  // Inspect then selects the first process listed for that moment.
  enum class Then { Nothing, Hover, Pin, Inspect } then = Then::Nothing;
  double at = 0.7;  // where the pointer goes, as a fraction of the CPU chart's plot width
};

bool history_tab_shot(const HistoryFixture* fixture, const std::string& socket, const TabShot& s, const QString& path,
                      const char* name) {
  HistorySession session(fixture, s.variant, socket);
  // Set before the link and the tab, so that the first requests are already made with this window.
  if (s.window) session.client.setSelectedWindow(*s.window);
  session.link();
  ui::HistoryTabView tab(session.client);
  tab.resize(s.width, s.height);
  tab.show();
  auto& client = session.client;
  // Ready means that the resource history and at least four peak causes are in. A lost connection
  // ends the wait early, and a real daemon gets eight seconds instead of five.
  history_pump_until([&] { return (!client.systemResourceHistory().empty() && client.peakCauses().size() >= 4) ||
                                  !client.isConnected(); },
                     fixture ? 5000 : 8000);
  history_pump_until([] { return false; }, 100);
  if (s.then != TabShot::Then::Nothing) {
    // Without a CPU chart there is no point to aim at, so the pointer steps are skipped and the
    // tab is drawn as it is.
    if (const auto at = history_cpu_point(tab, s.at)) {
      QWidget* chart = tab.resourceCard(model::history::Resource::Cpu)->chart();
      // The move comes first, as with a real pointer, so the chart has a hovered point before the
      // click arrives.
      history_send_mouse(chart, QEvent::MouseMove, *at);
      if (s.then != TabShot::Then::Hover) {
        history_send_mouse(chart, QEvent::MouseButtonPress, *at);
        history_send_mouse(chart, QEvent::MouseButtonRelease, *at);
      }
      history_pump_until([&] { return client.topAt().has_value(); }, 3000);
      if (s.then == TabShot::Then::Inspect) {
        if (!client.topAt()->entries.empty()) tab.selectProcess(QString::fromStdString(client.topAt()->entries.front().name));
        history_pump_until([] { return false; }, 500);
      }
    }
  }
  history_pump_until([] { return false; }, 100);
  history_report(client);
  return history_write(tab, path, name);
}

enum class BarState { Idle, Help, Refused, Running };

bool recording_bar_shot(const HistoryFixture* fixture, const std::string& socket, BarState state, bool press_start,
                        int wait_secs, const QString& path, const char* name) {
  HistorySession session(fixture, state == BarState::Running && fixture ? "recording" : "", socket);
  // Has to be in place before the start button is pressed below. Only the scripted daemon can be
  // told to refuse; over a socket this state simply presses the button and takes the answer it
  // gets.
  if (state == BarState::Refused && session.daemon) session.daemon->refuse("AddWatch", -32601, "Method not found");
  session.link();
  // Declared after the session, so the holder and the bar inside it are destroyed while the client
  // still exists.
  QWidget holder;
  auto* column = new QVBoxLayout(&holder);
  column->setContentsMargins(16, 8, 16, 8);
  auto* bar = new ui::FullRecordingBar(session.client);
  column->addWidget(bar);
  column->addStretch(1);
  // The help shot needs free space below the bar, because the popup's picture is painted into it.
  holder.resize(720, state == BarState::Help ? 260 : 44);
  holder.show();
  auto& client = session.client;
  history_pump_until([&] { return client.recordingCost().has_value() || !client.isConnected(); }, 3000);
  if (state == BarState::Refused || press_start) {
    bar->startButton()->click();
    // Either outcome ends the wait: a recorded failure of the request or a recording that has
    // begun.
    history_pump_until([&] { return client.failures().contains(QStringLiteral("AddWatch")) || client.fullRecording(); },
                       3000);
  }
  // A further wait the caller asked for, in seconds, for a daemon that takes longer to report the
  // recording.
  if (press_start && wait_secs > 0) {
    history_pump_until([&] { return client.fullRecording().has_value(); }, wait_secs * 1000);
  }
  if (state == BarState::Running) history_pump_until([&] { return client.fullRecording().has_value(); }, 3000);
  bar->tick();
  history_report(client);
  if (state != BarState::Help) return history_write(holder, path, name);
  // The explanation is its own popup window: drawn under the bar, where it hangs.
  bar->helpButton()->click();
  QCoreApplication::processEvents();
  // The two windows are grabbed separately and joined by hand, since a grab of the holder does not
  // contain another top-level window.
  QImage picture = testkit::grab(holder);
  QPainter painter(&picture);
  const QImage popup = testkit::grab(*bar->helpPopup());
  // The middle of the help button's lower edge, in the holder's coordinates.
  const QPoint help = bar->helpButton()->mapTo(&holder, QPoint(bar->helpButton()->width() / 2, bar->helpButton()->height()));
  // Centred under the button but kept inside the picture. With a picture 720 wide, a popup 300
  // wide and the button's middle at 700, centring gives 550 and the limit pulls it back to 420. A
  // popup wider than the picture starts at 0.
  const int x = std::max(0, std::min(help.x() - popup.width() / 2, picture.width() - popup.width()));
  painter.drawImage(QPoint(x, help.y() + 4), popup);
  painter.end();
  if (!picture.save(path)) {
    std::fprintf(stderr, "ondara-shot: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s: %s, %dx%d pixels\n", qPrintable(path), name, picture.width(), picture.height());
  return true;
}

int history_usage() {
  std::fputs(
      "usage: ondara-shot --fixture history -o DIR\n"
      "       ondara-shot history -o FILE [--socket S] [--width W] [--window 1h|6h|24h|7d] [--dark]\n"
      "       ondara-shot recording-bar -o FILE [--socket S] [--press start] [--wait SECS] [--dark]\n",
      stderr);
  return 2;
}

// Returns 0 when everything was written, 1 when a picture or the folder could not be made, and 2
// when the fixture could not be read. `width` and `window` apply to the single tab picture,
// `press_start` and `wait_secs` to the single bar picture; the full set uses its own fixed values.
int run_history(const std::string& name, const std::string& out, const std::string& fixture_name,
                const std::string& socket, int width, std::optional<model::TimeWindow> window, bool press_start,
                int wait_secs) {
  std::optional<HistoryFixture> fixture;
  if (!fixture_name.empty()) {
    fixture = load_history_fixture(fixture_name);
    if (!fixture) {
      std::fprintf(stderr, "ondara-shot: cannot read the fixture %s\n", fixture_name.c_str());
      return 2;
    }
  }
  // Null means no fixture, which makes the session use the socket.
  const HistoryFixture* f = fixture ? &*fixture : nullptr;
  const QString target = QString::fromStdString(out);
  if (name == "history") {
    TabShot s;
    if (width > 0) s.width = width;
    s.window = window;
    return history_tab_shot(f, socket, s, target, "history") ? 0 : 1;
  }
  if (name == "recording-bar") {
    return recording_bar_shot(f, socket, BarState::Idle, press_start, wait_secs, target, "recording-bar") ? 0 : 1;
  }
  // Every picture of the fixture into the folder.
  if (!QDir().mkpath(target)) {
    std::fprintf(stderr, "ondara-shot: cannot make %s\n", out.c_str());
    return 1;
  }
  const auto file = [&target](const char* n) { return target + QStringLiteral("/") + QString::fromLatin1(n) + QStringLiteral(".png"); };
  // The results are joined with &=, which does not short-circuit, so one picture that cannot be
  // written does not keep the later ones from being made.
  bool ok = true;
  ok &= history_tab_shot(f, socket, {}, file("history-wide"), "history-wide");
  ok &= history_tab_shot(f, socket, {"", 700, 2000, std::nullopt, TabShot::Then::Nothing}, file("history-narrow"),
                         "history-narrow");
  ok &= history_tab_shot(f, socket, {"", 1280, 900, std::nullopt, TabShot::Then::Hover}, file("history-hover"),
                         "history-hover");
  // The pointer 6 minutes into an hour whose first stored row came at 16 minutes.
  ok &= history_tab_shot(f, socket, {"late", 1280, 900, std::nullopt, TabShot::Then::Hover, 0.1},
                         file("history-hover-before"), "history-hover-before");
  ok &= history_tab_shot(f, socket, {"", 1280, 900, std::nullopt, TabShot::Then::Pin}, file("history-pinned"),
                         "history-pinned");
  ok &= history_tab_shot(f, socket, {"", 1280, 900, std::nullopt, TabShot::Then::Inspect}, file("history-inspector"),
                         "history-inspector");
  ok &= history_tab_shot(f, socket, {"battery", 1280, 900, std::nullopt, TabShot::Then::Nothing},
                         file("history-battery"), "history-battery");
  ok &= history_tab_shot(f, socket, {"week", 1280, 900, model::TimeWindow::Last7Days, TabShot::Then::Nothing},
                         file("history-7d"), "history-7d");
  ok &= recording_bar_shot(f, socket, BarState::Idle, false, 0, file("recording-idle"), "recording-idle");
  ok &= recording_bar_shot(f, socket, BarState::Help, false, 0, file("recording-help"), "recording-help");
  ok &= recording_bar_shot(f, socket, BarState::Refused, false, 0, file("recording-refused"), "recording-refused");
  ok &= recording_bar_shot(f, socket, BarState::Running, false, 0, file("recording-running"), "recording-running");
  return ok ? 0 : 1;
}

}  // namespace

// Looks only at the first argument, or at the first two for a fixture, so the shot's name or
// --fixture has to come before the other options. The fixture is matched by its beginning: any
// name that starts with "history" belongs here.
bool is_history_call(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string first = argv[1];
  if (first == "history" || first == "recording-bar") return true;
  return argc > 2 && first == "--fixture" && std::string(argv[2]).rfind("history", 0) == 0;
}

int history_shot_main(int argc, char** argv) {
  std::string name, out, fixture, socket;
  int width = 0;
  int wait_secs = 0;
  bool press_start = false;
  bool dark = false;
  std::optional<model::TimeWindow> window;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that lacks its value matches none of the branches that need one and ends in the
    // usage text at the bottom of the chain.
    const bool has_value = i + 1 < argc;
    if ((arg == "-o" || arg == "--output") && has_value) {
      out = argv[++i];
    } else if (arg == "--fixture" && has_value) {
      fixture = argv[++i];
    } else if (arg == "--socket" && has_value) {
      socket = argv[++i];
    } else if (arg == "--dark") {
      dark = true;
    } else if (arg == "--width" && has_value) {
      width = std::atoi(argv[++i]);
      // atoi gives 0 for text that is not a number, which falls outside the range and is turned
      // away too.
      if (width < 200 || width > 8000) return history_usage();
    } else if (arg == "--wait" && has_value) {
      wait_secs = std::atoi(argv[++i]);
      if (wait_secs < 0 || wait_secs > 600) return history_usage();
    } else if (arg == "--press" && has_value) {
      if (std::string(argv[++i]) != "start") return history_usage();
      press_start = true;
    } else if (arg == "--window" && has_value) {
      const std::string w = argv[++i];
      // Compared with the model's own labels, so the accepted words follow the list of windows.
      for (const auto tw : model::kTimeWindows) {
        if (model::label(tw) == w) window = tw;
      }
      if (!window) return history_usage();
    } else if (name.empty() && (arg == "history" || arg == "recording-bar")) {
      name = arg;
    } else {
      // A second shot name also lands here, because the branch above takes a name only while none
      // is set.
      return history_usage();
    }
  }
  // An output is required, and the data has one source: a fixture or a socket, not both. A named
  // shot needs one of the two; a call without a name makes the whole set and needs the fixture.
  if (out.empty() || (!fixture.empty() && !socket.empty())) return history_usage();
  if (name.empty() && fixture.empty()) return history_usage();
  if (!name.empty() && fixture.empty() && socket.empty()) return history_usage();

  // Never the user's own settings.
  const std::string home = testkit::prepare_test_environment();
  // The inner block ends the application's life before the settings folder is removed. The usage
  // exits all lie above the folder's creation, so they leave nothing behind.
  int status = 0;
  {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The platform variable must be set before this line, which reads it. It was set without
    // overwriting, so a platform already chosen in the environment stays in force.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ondara"));
    testkit::use_appearance(dark);
    status = run_history(name, out, fixture, socket, width, window, press_start, wait_secs);
  }
  testkit::remove_test_home(home);
  return status;
}

}  // namespace ondara::shots
