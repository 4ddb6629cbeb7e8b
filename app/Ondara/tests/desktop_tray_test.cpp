// The real app's tray icon on a real X desktop: a private Xvfb with openbox and a tint2 panel whose
// system tray docks the icon, over a user-mode ondacd. The icon in the panel's slot must be about
// square and stand out from the panel, dark or light; a click on it, and "Show Status" in its menu,
// open the popup inside the screen and clear of the panel, with the panel at the bottom or at the
// top and at QT_SCALE_FACTOR 1 or 2. Where Xvfb cannot start the test is skipped; a missing window
// manager or panel is a failure (scripts/install-deps installs them).
//
// With ONDARA_DESKTOP_SHOTS naming a folder, each case leaves there a picture of the whole screen
// and one of the panel's left end, four times enlarged.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One line from `fd` within `timeout`, or none.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
    char c = 0;
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

// A child process with an environment of our making: the test's own, less what names a desktop,
// a home or a bus, plus `env`. Descriptor `pipe_fd` in the child (if not -1) comes back as `out`;
// its standard output and error go to `log`.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& log, int pipe_fd = -1) {
    int fds[2] = {-1, -1};
    if (pipe_fd >= 0 && ::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipe_fd >= 0) posix_spawn_file_actions_adddup2(&actions, fds[1], pipe_fd);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      static constexpr const char* kDropped[] = {"DISPLAY=",         "HOME=",
                                                 "XDG_",             "DBUS_SESSION_BUS_ADDRESS=",
                                                 "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY="};
      if (std::none_of(std::begin(kDropped), std::end(kDropped),
                       [&](const char* d) { return entry.starts_with(d); })) {
        all.emplace_back(entry);
      }
    }
    all.insert(all.end(), env.begin(), env.end());
    std::vector<std::string> args_copy = argv;
    std::vector<char*> args, envp;
    for (auto& a : args_copy) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : all) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fd >= 0) {
      ::close(fds[1]);
      out_ = fds[0];
    }
  }
  ~Child() {
    stop();
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  int out() const { return out_; }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  // SIGTERM, and SIGKILL when it has not ended within a few seconds.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> reply(T* raw) {
  return Reply<T>(raw, &std::free);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto r = reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The WM_CLASS strings of a window, joined by a NUL.
std::string wm_class(xcb_connection_t* c, xcb_window_t w) {
  auto r = reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
  if (!r) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     std::size_t(xcb_get_property_value_length(r.get())));
}

struct Slot {
  int x = 0, y = 0, width = 0, height = 0;  // on the root window
  xcb_window_t window = XCB_WINDOW_NONE;
};

// The app's window inside another client's window (the tray's), mapped, bigger than a pixel and
// no bigger than a tray slot; with `big`, its main window in the window manager's frame instead.
std::optional<Slot> docked_icon(xcb_connection_t* c, xcb_window_t root, bool big = false) {
  std::vector<xcb_window_t> todo{root};
  while (!todo.empty()) {
    const xcb_window_t w = todo.back();
    todo.pop_back();
    auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree) continue;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      const xcb_window_t child = children[i];
      todo.push_back(child);
      if (w == root || wm_class(c, child).find("Ondara") == std::string::npos) continue;
      auto attrs = reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, child), nullptr));
      auto geo = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, child), nullptr));
      if (!attrs || !geo || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
      // A tray slot, not the main window in its frame.
      if (big ? geo->width <= 64 : geo->width < 2 || geo->width > 64 || geo->height > 64) continue;
      auto at = reply(xcb_translate_coordinates_reply(
          c, xcb_translate_coordinates(c, child, root, 0, 0), nullptr));
      if (!at) continue;
      return Slot{at->dst_x, at->dst_y, geo->width, geo->height, child};
    }
  }
  return std::nullopt;
}

// The app's mapped windows that are the root's own children and bigger than a tray slot: its
// popups and menus, which place themselves without the window manager.
std::vector<Slot> popups(xcb_connection_t* c, xcb_window_t root) {
  std::vector<Slot> out;
  auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return out;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    const xcb_window_t w = children[i];
    auto attrs = reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    if (!attrs || !attrs->override_redirect || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    if (wm_class(c, w).find("Ondara") == std::string::npos) continue;
    auto geo = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    if (!geo || geo->width <= 64 || geo->height <= 32) continue;
    out.push_back(Slot{geo->x, geo->y, geo->width, geo->height, w});
  }
  return out;
}

// A press and a release of `button` at (x, y) inside `w`, as the X server would send them.
void click(xcb_connection_t* c, xcb_window_t root, xcb_window_t w, int x, int y, std::uint8_t button) {
  auto at = reply(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, std::int16_t(x), std::int16_t(y)), nullptr));
  if (!at) return;
  for (const std::uint8_t type : {std::uint8_t(XCB_BUTTON_PRESS), std::uint8_t(XCB_BUTTON_RELEASE)}) {
    xcb_button_press_event_t e{};
    e.response_type = type;
    e.detail = button;
    e.time = XCB_CURRENT_TIME;
    e.root = root;
    e.event = w;
    e.child = XCB_WINDOW_NONE;
    e.root_x = at->dst_x;
    e.root_y = at->dst_y;
    e.event_x = std::int16_t(x);
    e.event_y = std::int16_t(y);
    e.state = type == XCB_BUTTON_RELEASE ? std::uint16_t(XCB_BUTTON_MASK_1 << (button - 1)) : 0;
    e.same_screen = 1;
    const auto mask = type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE;
    xcb_send_event(c, 0, w, mask, reinterpret_cast<const char*>(&e));
    xcb_flush(c);
    std::this_thread::sleep_for(30ms);
  }
}

// Esc pressed and released in `w` (keycode 9 in the server's default keymap).
void escape(xcb_connection_t* c, xcb_window_t root, xcb_window_t w) {
  for (const std::uint8_t type : {std::uint8_t(XCB_KEY_PRESS), std::uint8_t(XCB_KEY_RELEASE)}) {
    xcb_key_press_event_t e{};
    e.response_type = type;
    e.detail = 9;
    e.time = XCB_CURRENT_TIME;
    e.root = root;
    e.event = w;
    e.same_screen = 1;
    xcb_send_event(c, 0, w, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                   reinterpret_cast<const char*>(&e));
    xcb_flush(c);
  }
}

// A key pressed and released in `w`, by its keycode in the server's default keymap (9 Esc,
// 36 Return, 111 Up, 116 Down).
void key(xcb_connection_t* c, xcb_window_t root, xcb_window_t w, std::uint8_t code) {
  for (const std::uint8_t type : {std::uint8_t(XCB_KEY_PRESS), std::uint8_t(XCB_KEY_RELEASE)}) {
    xcb_key_press_event_t e{};
    e.response_type = type;
    e.detail = code;
    e.time = XCB_CURRENT_TIME;
    e.root = root;
    e.event = w;
    e.same_screen = 1;
    xcb_send_event(c, 0, w, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                   reinterpret_cast<const char*>(&e));
    xcb_flush(c);
    std::this_thread::sleep_for(30ms);
  }
}

// What the screen shows in a rectangle of the root window (24-bit depth, 32 bits a pixel).
QImage grab(xcb_connection_t* c, xcb_window_t root, int x, int y, int w, int h) {
  auto r = reply(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(x), std::int16_t(y),
                       std::uint16_t(w), std::uint16_t(h), ~0u),
      nullptr));
  if (!r || xcb_get_image_data_length(r.get()) < w * h * 4) return {};
  QImage image(w, h, QImage::Format_RGB32);
  const auto* data = xcb_get_image_data(r.get());
  for (int row = 0; row < h; ++row) std::memcpy(image.scanLine(row), data + row * w * 4, std::size_t(w) * 4);
  return image;
}

// How the slot's pixels stand out from the panel.
struct Contrast {
  int far = 0;  // pixels far from the panel's colour
  int rows = 0;  // rows and columns holding any of them
  int columns = 0;
};

Contrast contrast(const QImage& slot, QRgb panel) {
  Contrast out;
  std::vector<bool> rows(std::size_t(slot.height())), columns(std::size_t(slot.width()));
  for (int y = 0; y < slot.height(); ++y) {
    for (int x = 0; x < slot.width(); ++x) {
      const QRgb p = slot.pixel(x, y);
      const int d = std::max({std::abs(qRed(p) - qRed(panel)), std::abs(qGreen(p) - qGreen(panel)),
                              std::abs(qBlue(p) - qBlue(panel))});
      if (d < 80) continue;
      ++out.far;
      rows[std::size_t(y)] = true;
      columns[std::size_t(x)] = true;
    }
  }
  out.rows = int(std::count(rows.begin(), rows.end(), true));
  out.columns = int(std::count(columns.begin(), columns.end(), true));
  return out;
}

bool readable(const Contrast& k, const Slot& s) {
  return k.far * 100 >= s.width * s.height * 12 && k.rows * 2 >= s.height && k.columns * 2 >= s.width;
}

class DesktopTray : public ::testing::Test {
 protected:
  void SetUp() override { startServer(1280, 800); }

  void startServer(int width, int height) {
    ASSERT_TRUE(dir_.isValid());
    width_ = width;
    height_ = height;
    // Xvfb picks a free display and writes its number to descriptor 3.
    server_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24"},
        std::vector<std::string>{}, path("xvfb.log"), 3);
    if (!server_->started()) GTEST_SKIP() << "Xvfb is not installed";
    const auto number = read_line(server_->out(), 30s);
    if (!number || number->empty()) GTEST_SKIP() << "Xvfb did not start: " << slurp("xvfb.log");
    display_ = ":" + *number;
    x_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(x_)) GTEST_SKIP() << "Xvfb on " << display_ << " takes no client";
    root_ = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
    for (const char* d : {"home", "home/.config", "run"}) ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path(d))));
    ASSERT_EQ(::chmod(path("run").c_str(), 0700), 0);
  }
  void TearDown() override {
    app_.reset();
    panel_.reset();
    wm_.reset();
    daemon_.reset();
    if (x_ != nullptr) xcb_disconnect(x_);
    server_.reset();
  }

  std::string path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)).toStdString(); }
  std::string slurp(const char* name) const {
    std::ifstream in(path(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<std::string> session() const { return {"DISPLAY=" + display_, "HOME=" + path("home")}; }

  void startWindowManager() {
    wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"}, session(),
                                  path("openbox.log"));
    ASSERT_TRUE(wm_->started()) << "openbox is not installed (scripts/install-deps)";
  }

  // A tint2 panel of `colour` ("#rrggbb") with its tray, at the bottom or the top of the screen,
  // once the tray is there.
  void startPanel(const std::string& colour, const std::string& edge = "bottom") {
    {
      std::ofstream rc(path("tint2rc"));
      rc << "rounded = 0\nborder_width = 0\nbackground_color = " << colour << " 100\n"
         << "border_color = #000000 0\n\n"
         << "panel_items = S\npanel_size = 100% 30\npanel_margin = 0 0\npanel_padding = 4 0 4\n"
         << "panel_position = " << edge << " center horizontal\npanel_layer = top\npanel_background_id = 1\n"
         << "systray_padding = 4 4 4\nsystray_background_id = 1\nsystray_icon_size = 22\n";
    }
    panel_ = std::make_unique<Child>(std::vector<std::string>{"tint2", "-c", path("tint2rc")}, session(),
                                     path("tint2.log"));
    ASSERT_TRUE(panel_->started()) << "tint2 is not installed (scripts/install-deps)";
    const xcb_atom_t tray = atom(x_, "_NET_SYSTEM_TRAY_S0");
    const auto tray_owned = [&] {
      auto r = reply(xcb_get_selection_owner_reply(x_, xcb_get_selection_owner(x_, tray), nullptr));
      return r && r->owner != XCB_WINDOW_NONE;
    };
    const auto deadline = Clock::now() + 30s;
    while (!tray_owned() && Clock::now() < deadline && panel_->running()) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(tray_owned()) << "the panel's tray did not start: " << slurp("tint2.log");
  }

  // The daemon, then the app with `args` (and `env`).
  void startApp(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    daemon_ = std::make_unique<Child>(std::vector<std::string>{ONDACD_PATH},
                                      std::vector<std::string>{"HOME=" + path("home"), "ONDACD_MODE=user"},
                                      path("ondacd.log"));
    ASSERT_TRUE(daemon_->started());
    std::vector<std::string> argv{ONDARA_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> app_env{"DISPLAY=" + display_, "HOME=" + path("home"),
                                     "XDG_CONFIG_HOME=" + path("home/.config"), "XDG_RUNTIME_DIR=" + path("run"),
                                     "QT_QPA_PLATFORM=xcb",
                                     "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/ondara-test-bus"};
    app_env.insert(app_env.end(), env.begin(), env.end());
    app_ = std::make_unique<Child>(argv, app_env, path("app.log"));
    ASSERT_TRUE(app_->started());
  }

  // The icon in its slot on a panel of `panel`, checked once it is drawn: it shows once the app
  // has data, and is checked until it reads or the bound passes.
  std::optional<Slot> checkIcon(QRgb panel, const char* name) {
    std::optional<Slot> slot;
    QImage pixels;
    Contrast k;
    const auto deadline = Clock::now() + 40s;
    while (Clock::now() < deadline && app_->running()) {
      slot = docked_icon(x_, root_);
      if (slot) {
        pixels = grab(x_, root_, slot->x, slot->y, slot->width, slot->height);
        k = contrast(pixels, panel);
        if (readable(k, *slot)) break;
      }
      std::this_thread::sleep_for(100ms);
    }
    shoot(name);
    EXPECT_TRUE(slot) << "no icon docked in the panel's tray\napp: " << slurp("app.log")
                      << "\nondacd: " << slurp("ondacd.log");
    if (!slot) return slot;
    const double ratio = double(slot->width) / slot->height;
    EXPECT_GE(ratio, 0.75) << slot->width << "x" << slot->height;
    EXPECT_LE(ratio, 1.34) << slot->width << "x" << slot->height;
    EXPECT_GE(slot->height, 16);
    EXPECT_TRUE(readable(k, *slot)) << k.far << " of " << slot->width * slot->height
                                    << " pixels stand out from the panel, over " << k.rows << " rows and "
                                    << k.columns << " columns\napp: " << slurp("app.log");
    return slot;
  }

  // The app's popup or menu once one is mapped, within a few seconds.
  std::optional<Slot> awaitPopup(std::chrono::seconds within = 15s) {
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline && app_->running()) {
      if (auto found = popups(x_, root_); !found.empty()) return found.front();
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  bool nonePopUp() {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && !popups(x_, root_).empty()) std::this_thread::sleep_for(50ms);
    return popups(x_, root_).empty();
  }

  // `what` lies inside the screen and clear of the panel's `panel_height` rows at `edge`.
  void expectOnScreen(const Slot& what, const std::string& edge, int panel_height, const char* name) {
    const std::string where = std::string(name) + " at " + std::to_string(what.x) + "," + std::to_string(what.y) +
                              " " + std::to_string(what.width) + "x" + std::to_string(what.height);
    EXPECT_GE(what.x, 0) << where;
    EXPECT_LE(what.x + what.width, width_) << where;
    EXPECT_GE(what.y, edge == "top" ? panel_height : 0) << where;
    EXPECT_LE(what.y + what.height, height_ - (edge == "bottom" ? panel_height : 0)) << where;
  }

  // The app docked in a panel at `edge` at QT_SCALE_FACTOR `scale`: a left click on the icon
  // opens the popup on the screen; Esc closes it; the icon's menu opens on the screen, and its
  // first entry, "Show Status", opens the popup there again.
  void popUpFrom(const std::string& edge, int scale, const char* name) {
    ASSERT_NO_FATAL_FAILURE(startWindowManager());
    ASSERT_NO_FATAL_FAILURE(startPanel("#1e1e1e", edge));
    ASSERT_NO_FATAL_FAILURE(startApp({"--background"}, {"QT_SCALE_FACTOR=" + std::to_string(scale)}));
    const auto icon = checkIcon(qRgb(0x1e, 0x1e, 0x1e), name);
    ASSERT_TRUE(icon);
    constexpr int kPanel = 30;  // tint2rc's panel_size

    click(x_, root_, icon->window, icon->width / 2, icon->height / 2, 1);
    const auto popup = awaitPopup();
    shoot((std::string(name) + "-popup").c_str());
    ASSERT_TRUE(popup) << "no popup after a click on the icon\napp: " << slurp("app.log");
    expectOnScreen(*popup, edge, kPanel, "the popup");
    escape(x_, root_, popup->window);
    ASSERT_TRUE(nonePopUp()) << "Esc left the popup open";

    click(x_, root_, icon->window, icon->width / 2, icon->height / 2, 3);
    const auto menu = awaitPopup();
    ASSERT_TRUE(menu) << "no menu after a right click on the icon\napp: " << slurp("app.log");
    expectOnScreen(*menu, edge, 0, "the menu");
    // The first entry's middle: a few pixels of frame, then an entry about 22 logical pixels high.
    click(x_, root_, menu->window, menu->width / 2, 12 * scale, 1);
    std::optional<Slot> shown;
    const auto deadline = Clock::now() + 15s;
    while (Clock::now() < deadline && app_->running()) {
      const auto found = popups(x_, root_);
      if (found.size() == 1 && found.front().window != menu->window) {
        shown = found.front();
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    shoot((std::string(name) + "-status").c_str());
    ASSERT_TRUE(shown) << "no popup after Show Status\napp: " << slurp("app.log");
    expectOnScreen(*shown, edge, kPanel, "the popup from Show Status");
  }

  // The desktop with a panel of `colour` and the app in the tray alone.
  void dockAndCheck(const std::string& colour, QRgb panel, const char* name) {
    ASSERT_NO_FATAL_FAILURE(startWindowManager());
    ASSERT_NO_FATAL_FAILURE(startPanel(colour));
    ASSERT_NO_FATAL_FAILURE(startApp({"--background"}));
    checkIcon(panel, name);
  }

  void shoot(const char* name) {
    const char* where = std::getenv("ONDARA_DESKTOP_SHOTS");
    if (where == nullptr || where[0] == '\0') return;
    const QString dir = QString::fromLocal8Bit(where);
    QDir().mkpath(dir);
    const QImage screen = grab(x_, root_, 0, 0, width_, height_);
    screen.save(dir + QStringLiteral("/desktop-%1.png").arg(QLatin1String(name)));
    screen.copy(0, height_ - 40, 160, 40)
        .scaled(640, 160, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .save(dir + QStringLiteral("/desktop-%1-panel.png").arg(QLatin1String(name)));
  }

  QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/ondara-desk-XXXXXX")};
  std::unique_ptr<Child> server_, wm_, panel_, daemon_, app_;
  std::string display_;
  xcb_connection_t* x_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  int width_ = 0, height_ = 0;
};

TEST_F(DesktopTray, TheIconReadsOnADarkPanel) { dockAndCheck("#1e1e1e", qRgb(0x1e, 0x1e, 0x1e), "dark"); }

TEST_F(DesktopTray, TheIconReadsOnALightPanel) { dockAndCheck("#e6e6e6", qRgb(0xe6, 0xe6, 0xe6), "light"); }

// A panel started after the app: the app, its window open for want of a tray, docks its icon
// once the tray is there.
TEST_F(DesktopTray, APanelThatComesLaterGetsTheIcon) {
  ASSERT_NO_FATAL_FAILURE(startWindowManager());
  ASSERT_NO_FATAL_FAILURE(startApp({}));
  const auto deadline = Clock::now() + 30s;
  while (!docked_icon(x_, root_, true) && Clock::now() < deadline && app_->running()) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(docked_icon(x_, root_, true)) << "the window did not open\napp: " << slurp("app.log");
  ASSERT_NO_FATAL_FAILURE(startPanel("#1e1e1e"));
  checkIcon(qRgb(0x1e, 0x1e, 0x1e), "later");
}

// The main window on a desktop with a window manager: moved and sized by the user, it comes back
// with that frame after Close and "Open Ondara" from the tray's menu, and after the app was quit
// and started again.
class DesktopWindow : public DesktopTray {
 protected:
  void SetUp() override {}
  void keepsItsFrame(int scale);
  static std::vector<std::string> env(int scale) { return {"QT_SCALE_FACTOR=" + std::to_string(scale)}; }

  // The main window once it is mapped in its frame (or gone, with `gone`), within a few seconds.
  std::optional<Slot> awaitWindow(bool gone = false) {
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline && app_->running()) {
      auto found = docked_icon(x_, root_, true);
      if (found.has_value() != gone) return found;
      std::this_thread::sleep_for(50ms);
    }
    return docked_icon(x_, root_, true);
  }
  // The window's place and size once they have held still for a moment.
  Slot settled(xcb_window_t w) {
    std::optional<Slot> last;
    for (int still = 0; still < 5;) {
      std::this_thread::sleep_for(100ms);
      const auto now = docked_icon(x_, root_, true);
      if (!now || now->window != w) return last.value_or(Slot{});
      const bool same = last && last->x == now->x && last->y == now->y && last->width == now->width &&
                        last->height == now->height;
      still = same ? still + 1 : 0;
      last = now;
    }
    return *last;
  }
  // Asks the window to close, as its title bar's close button does.
  void closeWindow(xcb_window_t w) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = atom(x_, "WM_PROTOCOLS");
    e.data.data32[0] = atom(x_, "WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(x_);
  }
  // Moves and sizes the window as a user would through the window manager.
  void place(xcb_window_t w, int x, int y, int width, int height) {
    const std::uint32_t values[] = {std::uint32_t(x), std::uint32_t(y), std::uint32_t(width), std::uint32_t(height)};
    xcb_configure_window(x_, w,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(x_);
  }
  // The entry of the tray icon's menu `downs` places from the top, chosen with the keyboard.
  void trayMenu(const Slot& icon, int downs) {
    // A click that comes while the app is busy with its window may go unseen: it is made again.
    std::optional<Slot> menu;
    for (int attempt = 0; attempt < 4 && !menu; ++attempt) {
      click(x_, root_, icon.window, icon.width / 2, icon.height / 2, 3);
      menu = awaitPopup(5s);
    }
    shoot("window-menu");
    ASSERT_TRUE(menu) << "no menu after a right click on the icon\napp: " << slurp("app.log");
    for (int i = 0; i < downs; ++i) key(x_, root_, menu->window, 116);
    key(x_, root_, menu->window, 36);
  }
};

// The window left at a place and size comes back there after Close and the tray's "Open Ondara",
// and in the next run. At QT_SCALE_FACTOR 2 the window manager and this test speak in device pixels,
// twice the app's own, on a screen twice as big.
void DesktopWindow::keepsItsFrame(int scale) {
  ASSERT_NO_FATAL_FAILURE(startWindowManager());
  ASSERT_NO_FATAL_FAILURE(startPanel("#1e1e1e"));
  ASSERT_NO_FATAL_FAILURE(startApp({}, env(scale)));
  auto window = awaitWindow();
  ASSERT_TRUE(window) << "the window did not open\napp: " << slurp("app.log");
  // The icon docked in the panel's tray, whatever it shows yet.
  std::optional<Slot> icon;
  for (const auto deadline = Clock::now() + 40s; !icon && Clock::now() < deadline && app_->running();) {
    icon = docked_icon(x_, root_);
    if (!icon) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(icon) << "no icon docked in the panel's tray\napp: " << slurp("app.log");
  const Slot opened = settled(window->window);
  EXPECT_EQ(opened.width, 1120 * scale);
  EXPECT_EQ(opened.height, 760 * scale);

  // Left at 1120 by 1000, top left.
  place(window->window, 0, 0, 1120 * scale, 1000 * scale);
  const Slot left = settled(window->window);
  ASSERT_EQ(left.width, 1120 * scale);
  ASSERT_EQ(left.height, 1000 * scale);
  ASSERT_LT(left.x, 40 * scale);
  ASSERT_LT(left.y, 60 * scale);
  shoot(scale == 1 ? "window-left" : "window-left-2x");

  closeWindow(window->window);
  ASSERT_FALSE(awaitWindow(true)) << "Close left the window open";
  ASSERT_TRUE(app_->running()) << "with a tray, closing the window does not end the app";
  ASSERT_NO_FATAL_FAILURE(trayMenu(*icon, 2));  // Show Status, Open Ondara
  window = awaitWindow();
  ASSERT_TRUE(window) << "Open Ondara opened no window\napp: " << slurp("app.log");
  const Slot reopened = settled(window->window);
  shoot(scale == 1 ? "window-reopened" : "window-reopened-2x");
  // The app keeps its frame in its own pixels: at scale 2 a frame the window manager left at an
  // odd device pixel comes back within one device pixel of it.
  EXPECT_NEAR(reopened.x, left.x, scale - 1);
  EXPECT_NEAR(reopened.y, left.y, scale - 1);
  EXPECT_EQ(reopened.width, left.width);
  EXPECT_EQ(reopened.height, left.height);

  // Moved again, then Quit from the tray's menu with the window open; the next run opens it there.
  place(window->window, 300 * scale, 120 * scale, 1000 * scale, 800 * scale);
  const Slot moved = settled(window->window);
  ASSERT_EQ(moved.width, 1000 * scale);
  ASSERT_NO_FATAL_FAILURE(trayMenu(*icon, 3));  // ..., Quit Ondara
  const auto deadline = Clock::now() + 15s;
  while (app_->running() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(app_->running()) << "Quit did not end the app";
  app_.reset();
  daemon_.reset();
  ASSERT_NO_FATAL_FAILURE(startApp({}, env(scale)));
  window = awaitWindow();
  ASSERT_TRUE(window) << "the window did not open in the next run\napp: " << slurp("app.log");
  const Slot next = settled(window->window);
  shoot(scale == 1 ? "window-next-run" : "window-next-run-2x");
  EXPECT_NEAR(next.x, moved.x, scale - 1);
  EXPECT_NEAR(next.y, moved.y, scale - 1);
  EXPECT_EQ(next.width, moved.width);
  EXPECT_EQ(next.height, moved.height);
}

TEST_F(DesktopWindow, TheWindowKeepsItsFrameAcrossCloseOpenAndRuns) {
  ASSERT_NO_FATAL_FAILURE(startServer(1600, 1200));
  if (IsSkipped()) return;
  keepsItsFrame(1);
}

TEST_F(DesktopWindow, TheWindowKeepsItsFrameAcrossCloseOpenAndRunsAtScale2) {
  ASSERT_NO_FATAL_FAILURE(startServer(3200, 2400));
  if (IsSkipped()) return;
  keepsItsFrame(2);
}

// The popup with the panel at either edge, at scale 1 and 2. The doubled screen is twice as big,
// so that it holds as many logical pixels and the popup fits as it does at scale 1.
class DesktopPopup : public DesktopTray {
 protected:
  void SetUp() override {}
};

TEST_F(DesktopPopup, OpensAboveABottomPanel) {
  ASSERT_NO_FATAL_FAILURE(startServer(1280, 800));
  if (IsSkipped()) return;
  popUpFrom("bottom", 1, "bottom-1");
}

TEST_F(DesktopPopup, OpensBelowATopPanel) {
  ASSERT_NO_FATAL_FAILURE(startServer(1280, 800));
  if (IsSkipped()) return;
  popUpFrom("top", 1, "top-1");
}

TEST_F(DesktopPopup, OpensAboveABottomPanelAtScale2) {
  ASSERT_NO_FATAL_FAILURE(startServer(2560, 1600));
  if (IsSkipped()) return;
  popUpFrom("bottom", 2, "bottom-2");
}

TEST_F(DesktopPopup, OpensBelowATopPanelAtScale2) {
  ASSERT_NO_FATAL_FAILURE(startServer(2560, 1600));
  if (IsSkipped()) return;
  popUpFrom("top", 2, "top-2");
}

}  // namespace
