/*
 * Draws the monitor tab or the summary bar from a real client that talks to a scripted daemon or
 * to a given socket. monitor_shot_main reads the options, refuses combinations that make no sense,
 * sets up a temporary home and an application, and calls run_monitor_shot. That function links the
 * client, replays the fixture's pushes under a clock it moves itself, applies the asked-for
 * selection and other states, and saves the widget. The order counts, because the later steps look
 * at data that the earlier waits brought in.
 */
#include "monitor_shots.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/testkit/appearance.hpp"
#include "ondara/testkit/environment.hpp"
#include "ondara/model/inspector/action_outcome.hpp"
#include "ondara/testkit/screenshot.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/ui/kit/monitor_notes.hpp"
#include "ondara/ui/kit/search_field.hpp"
#include "ondara/ui/monitor/monitor_tab_view.hpp"
#include "ondara/ui/monitor/process_list_view.hpp"
#include "ondara/ui/monitor/system_summary_view.hpp"

namespace ondara::shots {

namespace {

// The optional fields tell "not given" from a value, so an empty --search still counts as a
// search. A width of 0 selects the default for the picture.
struct MonitorShotOptions {
  std::string name;
  std::string out;
  double scale = 1.0;
  bool dark = false;
  std::string fixture;
  std::string socket;
  std::optional<std::int32_t> select;
  bool expand = false;
  std::optional<std::string> search;
  int width = 0;
  // The process that was just slowed down: its result shows under the remedy buttons.
  std::optional<std::int32_t> slowed;
};

int monitor_usage() {
  std::fputs(
      "usage: ondara-shot monitor -o FILE.png [--fixture F | --socket S] [--select PID] [--expand]\n"
      "                   [--search T] [--slowed PID] [--width W] [--scale S] [--dark]\n"
      "       ondara-shot summary -o FILE.png [--fixture F | --socket S] [--width W] [--scale S] [--dark]\n",
      stderr);
  return 2;
}

// The condition is tested first, so one that already holds returns without handling any event.
// Running out of time is not reported: callers go on with whatever has arrived, or test the state
// again themselves.
template <class F>
void pump_monitor_until(F done, int ms) {
  const QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The results hold the JSON text of each answer under its method name. The time of a push is an
// offset that is added to now.
struct MonitorFixture {
  double now = 0;
  std::map<std::string, std::string> results;
  struct Push {
    double at = 0;
    std::string line;
  };
  std::vector<Push> pushes;
};

// A fixture by name (app/testkit/fixtures/NAME.json) or by path.
std::optional<MonitorFixture> load_monitor_fixture(const std::string& name_or_path) {
  QString path = QString::fromStdString(name_or_path);
  // An existing path wins; anything else is taken as a bare name and gets the fixture directory
  // and the .json suffix.
  if (!QFileInfo::exists(path)) path = QStringLiteral(ONDARA_FIXTURES_DIR "/") + path + QStringLiteral(".json");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
  // Text that does not parse gives an empty object, so a broken file and an empty one are both
  // refused here.
  if (root.isEmpty()) return std::nullopt;
  MonitorFixture f;
  f.now = root.value(QStringLiteral("now")).toDouble();
  const QJsonObject results = root.value(QStringLiteral("results")).toObject();
  for (auto it = results.begin(); it != results.end(); ++it) {
    const QJsonValue v = it.value();
    // A result has to be an array or an object. Any other value, such as a plain number, would
    // come out as {} from toObject().
    const QByteArray text = v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                        : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    f.results[it.key().toStdString()] = text.toStdString();
  }
  for (const auto& value : root.value(QStringLiteral("pushes")).toArray()) {
    const QJsonObject push = value.toObject();
    // Each push is wrapped as a JSON-RPC notification: it has a method and params but no id, as
    // nobody asked for it.
    QJsonObject line{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                     {QStringLiteral("method"), push.value(QStringLiteral("method"))},
                     {QStringLiteral("params"), push.value(QStringLiteral("params"))}};
    f.pushes.push_back({push.value(QStringLiteral("at")).toDouble(),
                        QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString()});
  }
  // The replay sets the clock from each push in turn, so they must be in time order. The sort is
  // stable to keep pushes of the same moment in the order of the file.
  std::stable_sort(f.pushes.begin(), f.pushes.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  return f;
}

int run_monitor_shot(const MonitorShotOptions& o) {
  std::optional<MonitorFixture> fixture;
  if (!o.fixture.empty()) {
    fixture = load_monitor_fixture(o.fixture);
    if (!fixture) {
      std::fprintf(stderr, "ondara-shot: cannot read the fixture %s\n", o.fixture.c_str());
      return 2;
    }
  }
  // Declared before the client, and the client before the widget below, so that on return the
  // widget goes first, then the client, then the daemon.
  std::unique_ptr<testkit::ScriptedDaemon> daemon;
  core::DaemonClient client;
  double clock = fixture ? fixture->now : 0;
  if (fixture) {
    daemon = std::make_unique<testkit::ScriptedDaemon>(fixture->results);
    client.setSocketPath(daemon->socketPath());
    // Starts the clock at the first push rather than at now: with now = 1000 and a first offset of
    // -60, the first answers are taken in at 940.
    if (!fixture->pushes.empty()) clock = fixture->now + fixture->pushes.front().at;
    // Captured by reference, so that moving the local clock further down changes the time the
    // client sees.
    client.setWallClock([&clock] { return clock; });
  } else if (!o.socket.empty()) {
    client.setSocketPath(QString::fromStdString(o.socket));
  }

  const bool monitor = o.name == "monitor";
  const int width = o.width > 0 ? o.width : (monitor ? 1280 : 1600);
  std::unique_ptr<QWidget> shot;
  ui::MonitorTabView* tab = nullptr;
  if (monitor) {
    // The tab as the app makes it: the real inspector, remedy buttons and process menu.
    tab = static_cast<ui::MonitorTabView*>(ui::make_monitor_tab(client));
    // The unique pointer owns the tab from here on; the raw pointer is only borrowed and stays
    // null for the summary, which is what the later "if (tab ...)" tests rely on.
    shot.reset(tab);
    shot->resize(width, 800);
  } else {
    auto holder = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(holder.get());
    column->setContentsMargins(18, 10, 18, 10);
    column->addWidget(ui::make_system_summary(client));
    holder->resize(width, 48);
    shot = std::move(holder);
  }

  client.connect();
  client.fetchStatus();
  client.fetchSystemState();
  client.fetchCpuBreakdown();
  // The remedy buttons show only with the daemon's action settings, where the fixture gives them.
  if (fixture && fixture->results.contains("GetActionSettings")) client.fetchActionSettings();
  shot->show();
  if (tab && o.search) {
    // As if typed: the list sends what the user types.
    if (auto* list = dynamic_cast<ui::ProcessListView*>(tab->list())) {
      const QString text = QString::fromStdString(*o.search);
      // setText() alone does not emit textEdited, which Qt keeps for edits by the user, so the
      // signal is sent by hand on the next line.
      list->searchField()->setText(text);
      emit list->searchField()->textEdited(text);
    }
  }
  // As the window does for its Monitor tab once linked.
  if (tab && client.isConnected()) client.sendProcessView();
  // The first answers, on the fixture's first moment.
  pump_monitor_until([&] { return client.daemonVersion().has_value() || !client.isConnected(); }, fixture ? 5000 : 3000);
  if (fixture) {
    // Each push at its own moment, so that trends and settled levels see time pass.
    for (const auto& push : fixture->pushes) {
      // The clock has to move before the push is sent, so that the client takes in the message at
      // the push's own time.
      clock = fixture->now + push.at;
      int changes = 0;
      // Connected anew for each push, so the count starts at zero and the wait ends on a change
      // seen after this point. It refers to a local of the loop body and must be disconnected
      // before that goes out of scope.
      const auto counter = QObject::connect(&client, &core::DaemonClient::changed, [&changes] { ++changes; });
      daemon->push(push.line);
      pump_monitor_until([&] { return changes > 0; }, 2000);
      QObject::disconnect(counter);
      QCoreApplication::processEvents();
      if (tab) tab->refresh();
    }
    // The picture itself is taken at the fixture's own now, whatever the offset of the last push.
    clock = fixture->now;
  }
  // A failure or a lost link also ends the wait, since the view may then never come.
  pump_monitor_until([&] { return client.processView().has_value() || !client.failures().isEmpty() || !client.isConnected(); },
             3000);
  // An empty list can be a true answer, so running out of time is normal here and the limits are
  // short.
  if (tab && client.isConnected()) pump_monitor_until([&] { return !client.leftBehind().empty(); }, fixture ? 1500 : 300);
  if (tab && o.select) {
    tab->selectProcess(*o.select);
    // Waits for the inspector to exist, so that it can be in the picture.
    pump_monitor_until([&] { return tab->inspector() != nullptr; }, 2000);
  }
  if (tab && o.expand) tab->leftBehind()->setExpanded(true);
  // No action is sent to the daemon. The result text is set directly on the client, aimed at the
  // process by pid and start time. A pid that is not among the top processes changes nothing.
  if (o.slowed) {
    for (const auto& p : client.topProcesses()) {
      if (p.sample.pid != *o.slowed) continue;
      client.setLastActionResult(QString::fromStdString(model::action_done_text(model::RemedyAction::Background,
                                                                                p.sample.name)),
                                 model::ActionTarget{p.sample.pid, p.sample.start_time});
    }
  }
  // The first round delivers what is still queued, the refresh then shows it, and the second round
  // handles the events that the refresh caused.
  QCoreApplication::processEvents();
  if (tab) tab->refresh();
  QCoreApplication::processEvents();
  // What the daemon refused or the client could not read, for whoever reviews the picture.
  for (auto it = client.failures().begin(); it != client.failures().end(); ++it) {
    // These messages go to the error stream only; the picture is still written and the exit status
    // does not change.
    std::fprintf(stderr, "ondara-shot: %s: %s\n", qPrintable(it.key()), qPrintable(it.value()));
  }
  if (client.lastError()) std::fprintf(stderr, "ondara-shot: %s\n", qPrintable(*client.lastError()));
  if (!testkit::save_png(*shot, QString::fromStdString(o.out), o.scale)) {
    std::fprintf(stderr, "ondara-shot: cannot write %s\n", o.out.c_str());
    return 1;
  }
  std::printf("%s: %s, %.0fx%.0f pixels\n", o.out.c_str(), o.name.c_str(), shot->width() * o.scale,
              shot->height() * o.scale);
  return 0;
}

}  // namespace

bool is_monitor_shot(std::string_view name) { return name == "monitor" || name == "summary"; }

// Parses the full argument list again from index 1, so the name is picked up here like any other
// argument, and a second name is refused.
int monitor_shot_main(int argc, char** argv) {
  MonitorShotOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if ((arg == "-o" || arg == "--output") && has_value) {
      o.out = argv[++i];
    } else if (arg == "--dark") {
      o.dark = true;
    } else if (arg == "--scale" && has_value) {
      char* end = nullptr;
      o.scale = std::strtod(argv[++i], &end);
      // The negated range also refuses "nan", for which every comparison is false.
      if (*end != '\0' || !(o.scale > 0 && o.scale <= 8)) return monitor_usage();
    } else if (arg == "--fixture" && has_value) {
      o.fixture = argv[++i];
    } else if (arg == "--socket" && has_value) {
      o.socket = argv[++i];
    } else if (arg == "--select" && has_value) {
      char* end = nullptr;
      const long pid = std::strtol(argv[++i], &end, 10);
      // The bound is the largest 32-bit signed value, tested before the number is narrowed. Text
      // without digits converts to 0 and is refused as well.
      if (*end != '\0' || pid <= 0 || pid > 0x7fffffff) return monitor_usage();
      o.select = std::int32_t(pid);
    } else if (arg == "--slowed" && has_value) {
      char* end = nullptr;
      const long pid = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || pid <= 0) return monitor_usage();
      o.slowed = std::int32_t(pid);
    } else if (arg == "--expand") {
      o.expand = true;
    } else if (arg == "--search" && has_value) {
      o.search = argv[++i];
    } else if (arg == "--width" && has_value) {
      char* end = nullptr;
      const long w = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || w < 200 || w > 8000) return monitor_usage();
      o.width = int(w);
    } else if (o.name.empty() && is_monitor_shot(arg)) {
      o.name = arg;
    } else {
      return monitor_usage();
    }
  }
  // A fixture brings its own daemon and a socket names another one, so only one of them can be
  // given.
  if (o.name.empty() || o.out.empty() || (!o.fixture.empty() && !o.socket.empty())) return monitor_usage();
  // These options act on the monitor tab, which the summary picture does not have.
  if (o.name == "summary" && (o.select || o.expand || o.search)) return monitor_usage();

  // Never the user's own settings (the banner's mute lives there).
  const std::string home = testkit::prepare_test_environment();
  // The status is kept outside the inner block so that the application is destroyed at the block's
  // end, before the temporary home is removed; returning from inside would skip that removal.
  int status = 0;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ondara"));
    testkit::use_appearance(o.dark);
    status = run_monitor_shot(o);
  }
  testkit::remove_test_home(home);
  return status;
}

}  // namespace ondara::shots
