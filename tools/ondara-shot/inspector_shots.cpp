/*
 * Shows the process inspector for one busy process in five situations and keeps the finished
 * widget for a picture. The first functions write the daemon's answers as JSON and fill a process
 * list in which the first row is the inspected process. The shot's constructor starts a scripted
 * daemon with those answers, connects the client, puts the list straight into it, builds the
 * inspector in its live or its history mode, and runs the event loop until the data for that mode
 * has arrived. A fixed clock ties the timestamps in the answers to the time the client believes it
 * is.
 */
#include "inspector_shots.hpp"

#include <cmath>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/ui/inspector/app_panels.hpp"
#include "ondara/ui/inspector/process_inspector_view.hpp"
#include "ondara/ui/inspector/process_traffic_card.hpp"

namespace ondara::shots {
namespace {

// Seconds since 1970. The client's clock returns this value and the answers count back from it, so
// ages come out the same on every run.
constexpr double kInspectorNow = 1765760000;
// Every action switched on for the app: the live detail offers its five remedy buttons.
constexpr const char* kInspectorActionSettings =
    R"({"settings":{"background":{"enabled":true,"cli":false},"terminate":{"enabled":true,"cli":false},)"
    R"("pause":{"enabled":true,"cli":false},"stop_backup":{"enabled":true,"cli":false},)"
    R"("purge":{"enabled":true,"cli":false}},"caller":"app"})";
// The daemon does not take this copy for the installed app: no actions, and the inspector says why.
constexpr const char* kUntrustedActionSettings =
    R"({"settings":{"background":{"enabled":true,"cli":false}},"caller":"other"})";
// The pid and start time together identify the process. The inspect answer, the first row and the
// refused action's target all use this pair and have to agree.
constexpr std::int32_t kYesPid = 31337;
constexpr std::uint64_t kYesStart = 98765;

std::string inspector_inspect_json() {
  std::string files;
  int fd = 3;
  // Adds one entry with the next descriptor number, starting at 3. The description goes in
  // unescaped, so it must not contain quotes or backslashes. The calls below make 55 entries,
  // numbered 3 to 57.
  auto add = [&](const char* kind, const std::string& description) {
    if (!files.empty()) files += ",";
    files += R"({"fd":)" + std::to_string(fd++) + R"(,"kind":")" + kind + R"(","description":")" + description + "\"}";
  };
  for (int i = 0; i < 6; ++i) add("file", "/var/log/build/output.log");
  for (int i = 0; i < 44; ++i) add("file", "/home/dev/project/src/module" + std::to_string(i) + "/generated_tables.inc");
  for (int i = 0; i < 3; ++i) add("socket", "TCP 127.0.0.1:40112 -> 127.0.0.1:8080 (ESTABLISHED)");
  add("socket", "UDP 0.0.0.0:5353");
  add("pipe", "");
  // The start lies 3 h 12 min before the fixed clock, which is 11520 s, the same as the user time
  // below in nanoseconds: the process has kept one core busy since it started.
  return R"({"pid":)" + std::to_string(kYesPid) + R"(,"start_time":)" + std::to_string(kYesStart) +
         R"(,"started_at":)" + std::to_string(std::uint64_t(kInspectorNow) - 3 * 3600 - 12 * 60) +
         R"(,"usage":{"user_time_ns":11520000000000,"system_time_ns":61400000000,"phys_footprint":1200000,)"
         R"("lifetime_max_phys_footprint":2400000,"mem_resident_bytes":1900000,"virtual_mem_bytes":8900000,)"
         R"("thread_count":1,"running_threads":1,"open_fds":56,"ppid":2200,"pageins":12,)"
         R"("task":{"context_switches":1530000,"faults":48211,"cow_faults":0,"syscalls_mach":0,"syscalls_unix":0,)"
         R"("messages_sent":0,"messages_received":0},"task_read_failed":false},"files":[)" +
         files + R"(],"files_truncated":true})";
}

std::string inspector_history_json() {
  std::string points;
  const auto end = std::uint64_t(kInspectorNow);
  // Counts down so that the oldest point comes first. The points are 30 s apart, from 119 * 30 +
  // 15 = 3585 s before the fixed clock to 15 s before it, which makes one hour.
  for (int i = 119; i >= 0; --i) {
    const double t = i / 119.0;
    const double busy = i < 100 ? 1.0 : 0.05;  // busy for the last 50 minutes
    if (!points.empty()) points += ",";
    // A busy point uses about 9.9e8 ns of CPU per second, nearly one core, and a quiet one just
    // under 6e7. The disk rate swings between 10000 and 70000, so it never goes below zero before
    // the cast to unsigned.
    points += R"({"timestamp":)" + std::to_string(end - std::uint64_t(i) * 30 - 15) +
              R"(,"avg_score":)" + std::to_string(int(35 * busy + 4 * std::sin(i / 4.0) + 5)) +
              R"(,"max_score":)" + std::to_string(int(45 * busy + 8)) +
              R"(,"resolution_secs":30,"cpu_ns_per_sec":)" + std::to_string(std::uint64_t(busy * 9.9e8 + 1e7 * t)) +
              R"(,"io_bytes_per_sec":)" + std::to_string(std::uint64_t(40000 + 30000 * std::cos(i / 6.0))) +
              R"(,"gauges":{"phys_footprint":)" + std::to_string(std::uint64_t(1.9e6 + 2e4 * (i % 7))) + "}}";
  }
  return R"({"name":"yes","grouping":"by_name","points":[)" + points + "]}";
}

std::string inspector_traffic_json() {
  std::string rows;
  for (int i = 0; i < 20; ++i) {
    if (!rows.empty()) rows += ",";
    // The first four hosts have private addresses; the other sixteen come from a range reserved
    // for documentation.
    const std::string ip = i < 4 ? "10.0.0." + std::to_string(10 + i) : "192.0.2." + std::to_string(20 + i);
    // The traffic shrinks with the row number, so the rows are already sorted: 95 MB in for the
    // first, 47.5 MB for the second and 4.75 MB for the twentieth.
    rows += R"({"process":"yes","remote_ip":")" + ip + R"(","bytes_in":)" +
            std::to_string(std::uint64_t(9.5e7 / (i + 1))) + R"(,"bytes_out":)" +
            std::to_string(std::uint64_t(2.1e6 / (i + 1))) + "}";
  }
  return "[" + rows + "]";
}

// Row 0 is the inspected process, with its values set by hand; the other 39 give it a list of
// ordinary processes to stand among.
std::vector<model::ScoredProcess> inspector_rows() {
  std::vector<model::ScoredProcess> rows;
  for (int i = 0; i < 40; ++i) {
    model::ScoredProcess p;
    p.sample.pid = i == 0 ? kYesPid : 2000 + i * 7;
    p.sample.name = i == 0 ? "yes" : (i == 1 ? "bash" : "worker-" + std::to_string(i));
    p.sample.process_class = i == 0 ? "Other" : "Background";
    // The parent is the bash of row 1, whose pid is 2000 + 1 * 7 = 2007.
    p.sample.ppid = i == 0 ? 2007 : 1;
    p.sample.command = i == 0 ? std::optional<std::string>("/usr/bin/yes") : std::nullopt;
    p.sample.start_time = i == 0 ? kYesStart : 1000 + i;
    p.sample.interval_secs = 5;
    // 4.99 s of CPU time within the 5 s interval is 99.8 % of one core; the CPU component and the
    // CPU reading below carry the same figure and should change with it.
    p.sample.cpu_time_delta = i == 0 ? 4'990'000'000 : std::uint64_t(5e7 * (i % 5));
    p.sample.mem_resident = i == 0 ? 1'900'000 : std::uint64_t(4e7 + 1e6 * i);
    p.sample.peak_footprint = i == 0 ? std::optional<std::uint64_t>(2'400'000) : std::nullopt;
    p.sample.pageins_delta = 0;
    p.sample.instructions = 0;
    p.sample.cycles = 0;
    p.sample.thread_count = i == 0 ? 1 : 4;
    p.sample.identity = model::CodeIdentity{1000, std::nullopt, std::nullopt};
    p.score.total = i == 0 ? 44 : std::uint8_t(2 + i % 9);
    p.score.cpu_component = i == 0 ? 0.998f : 0.05f;
    p.score.io_component = i == 0 ? 0.01f : 0.02f;
    p.score.mem_component = i == 0 ? 0.002f : 0.1f;
    p.score.gpu_component = 0;
    p.score.net_component = i == 0 ? 0.3f : 0;
    model::ProcessSeverity sev;
    sev.level = i == 0 ? model::Level::Critical : model::Level::Normal;
    sev.dominant = i == 0 ? std::optional<std::string>("cpu") : std::nullopt;
    // Uses the level set above, so the level has to be assigned first. Only the CPU reading takes
    // it; memory and disk stay normal even for the busy row.
    sev.readings = {{"cpu", i == 0 ? 99.8 : 5.0, sev.level},
                    {"memory", i == 0 ? 1.9e6 : 4e7, model::Level::Normal},
                    {"disk", i == 0 ? 1200.0 : 0.0, model::Level::Normal}};
    p.severity = sev;
    rows.push_back(std::move(p));
  }
  rows[7].sample.name = "bash";
  rows[7].sample.pid = 2007;
  return rows;
}

// Now, Untrusted and Refused use the live mode and differ in the action settings or the last
// action's result. History and Alert use the history mode, and Alert adds the traffic card as a
// footer.
enum class InspectorShotKind { Now, History, Alert, Untrusted, Refused };

class InspectorShot final : public ShellShot {
 public:
  explicit InspectorShot(InspectorShotKind kind)
      : daemon_({{"GetProcessInspect", inspector_inspect_json()},
                 {"GetProcessHistory", inspector_history_json()},
                 {"GetHostTraffic", inspector_traffic_json()},
                 {"GetActionSettings",
                  kind == InspectorShotKind::Untrusted ? kUntrustedActionSettings : kInspectorActionSettings}}) {
    client_.setSocketPath(daemon_.socketPath());
    client_.setWallClock([] { return kInspectorNow; });
    client_.connect();
    {
      // One limit of ten seconds covers both loops. The settings are fetched and awaited before
      // the inspector is built, so it can decide about its actions from the start.
      const QDeadlineTimer connecting(10000);
      while (!client_.isConnected() && !connecting.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      client_.fetchActionSettings();
      while (!client_.remedySettings() && !connecting.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      }
    }
    const auto rows = inspector_rows();
    client_.setTopProcesses(rows);
    if (kind == InspectorShotKind::Refused) {
      // The result is tied to the pid and start time of the first row, the process this inspector
      // shows.
      client_.setLastActionResult(
          QStringLiteral("Not slowed down: yes is a system service (run by root or a service account)"),
          model::ActionTarget{rows[0].sample.pid, rows[0].sample.start_time});
    }
    const bool now = kind != InspectorShotKind::History && kind != InspectorShotKind::Alert;
    std::optional<model::ScoredProcess> live = rows[0];
    using Mode = ui::ProcessInspectorView::Mode;
    std::function<QWidget*()> footer;
    if (kind == InspectorShotKind::Alert) {
      // Only a recipe for the card: it is built when the inspector calls the function.
      footer = [this]() -> QWidget* {
        return new ui::ProcessTrafficCard(QStringLiteral("yes"), client_,
                                          [](const QString&, const std::optional<QString>&) {});
      };
    }
    host_.setFixedWidth(320);
    auto* column = new QVBoxLayout(&host_);
    column->setContentsMargins(0, 0, 0, 0);
    auto* view = new ui::ProcessInspectorView(QStringLiteral("yes"), live,
                                              now ? Mode::Now : Mode::History, client_,
                                              [] {}, footer);
    view->setRemedySlot(ui::app_remedy_slot(client_));
    column->addWidget(view);
    const QDeadlineTimer deadline(10000);
    auto settled = [&] {
      // The live mode needs the inspect answer. The history mode needs the process history, and
      // the alert shot also waits for the connection history of its footer card.
      if (now) return client_.inspected().has_value();
      const bool history = client_.processHistoryScope().has_value();
      return kind == InspectorShotKind::History ? history : history && client_.connectionHistoryScope().has_value();
    };
    while (!settled() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    // Tall enough for each mode's content, as there is no scroll area around the inspector here.
    host_.setFixedHeight(now ? 1700 : kind == InspectorShotKind::History ? 760 : 1240);
    // Laid out as on screen: nested layouts settle only for shown widgets.
    host_.show();
    // Several rounds, because laying out an outer widget can queue layout work for the ones inside
    // it.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  QWidget& widget() override { return host_; }

 private:
  testkit::ScriptedDaemon daemon_;
  core::DaemonClient client_;
  // Declared last, so the inspector inside it is destroyed before the client and the daemon.
  QWidget host_;
};

}  // namespace

// The same names are compared one by one in make_inspector_shot, so a new shot needs an entry in
// both places.
std::vector<std::string_view> inspector_shot_names() {
  return {"inspector-now", "inspector-history", "inspector-alert", "inspector-untrusted", "inspector-refused"};
}

std::unique_ptr<ShellShot> make_inspector_shot(std::string_view name) {
  if (name == "inspector-now") return std::make_unique<InspectorShot>(InspectorShotKind::Now);
  if (name == "inspector-history") return std::make_unique<InspectorShot>(InspectorShotKind::History);
  if (name == "inspector-alert") return std::make_unique<InspectorShot>(InspectorShotKind::Alert);
  if (name == "inspector-untrusted") return std::make_unique<InspectorShot>(InspectorShotKind::Untrusted);
  if (name == "inspector-refused") return std::make_unique<InspectorShot>(InspectorShotKind::Refused);
  return nullptr;
}

}  // namespace ondara::shots
