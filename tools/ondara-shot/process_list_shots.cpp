/*
 * Shows the process list filled from one canned reply. list_view_json() joins seven processes
 * written by hand and 33 generated workers into the answer for SetProcessView; ListShot serves it
 * from a scripted daemon, requests it through a client and waits up to ten seconds for the client
 * to hold a view before it shows the list. The full and the compact shot share the data and differ
 * in mode, width and selection.
 */
#include "process_list_shots.hpp"

#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/ui/monitor/process_list_view.hpp"

namespace ondara::shots {
namespace {

struct ListRow {
  int pid;
  std::string name;
  std::string command;
  double cpu_secs;  // over the 5 s interval
  std::uint64_t footprint_mib;
  std::string severity;  // JSON or empty
  std::string flags;     // extra sample keys
};

// The single reading is also the dominant one, so level and resource are written twice and have to
// agree.
std::string severity_json(const char* level, const char* resource, double value) {
  return std::string(R"({"level":")") + level + R"(","dominant":")" + resource + R"(","readings":[{"resource":")" +
         resource + R"(","value":)" + std::to_string(value) + R"(,"level":")" + level + R"("}]})";
}

// `flags` lands inside the sample object and must bring its own leading comma, while severity goes
// beside the sample. The first row's 4.9 s become 4,900,000,000 ns, 98% of one core over 5 s, and
// its 812 MiB become 851,443,712 bytes.
std::string list_row_json(const ListRow& r) {
  std::string out = R"({"sample":{"pid":)" + std::to_string(r.pid) + R"(,"name":")" + r.name +
                    R"(","class":"app","cpu_time_delta":)" + std::to_string(std::uint64_t(r.cpu_secs * 1e9)) +
                    R"(,"disk_read_delta":)" + std::to_string(r.pid * 4096) +
                    R"(,"disk_write_delta":0,"net_io_delta":)" + std::to_string(r.pid % 7 * 52000) +
                    R"(,"mem_resident":)" + std::to_string(r.footprint_mib << 20) + R"(,"phys_footprint":)" +
                    std::to_string(r.footprint_mib << 20) + R"(,"start_time":)" + std::to_string(r.pid * 10) +
                    R"(,"virtual_mem":0,"thread_count":4,"interval_secs":5,"identity":{"uid":0})";
  if (!r.command.empty()) out += R"(,"command":")" + r.command + "\"";
  out += r.flags + R"(},"score":{"total":10,"cpu_component":0,"gpu_component":0,"io_component":0,)"
                   R"("net_component":0,"mem_component":0})";
  if (!r.severity.empty()) out += R"(,"severity":)" + r.severity;
  return out + "}";
}

std::string list_view_json() {
  std::vector<ListRow> rows{
      {4711, "cc1plus", "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus -quiet -O2 big_unit.cpp", 4.9, 812,
       severity_json("Critical", "cpu", 98.5), ""},
      {2210, "firefox-esr", "/usr/lib/firefox-esr/firefox-esr", 1.6, 2210, severity_json("Warning", "memory", 2.2e9),
       ""},
      {3120, "rustc", "/home/dev/.cargo/bin/rustc --edition 2021 src/lib.rs", 1.2, 640,
       severity_json("Warning", "cpu", 61), ""},
      {1502, "rsync", "/usr/bin/rsync -a /data /backup", 0.1, 24, severity_json("Warning", "disk", 9.3e7), ""},
      {980, "node", "/usr/bin/node /srv/app/server.js", 0.4, 310, "", R"(,"paused":true)"},
      {981, "ffmpeg", "/usr/bin/ffmpeg -i in.mkv out.mp4", 0.8, 150, "", R"(,"slowed":true)"},
      {1313, "<u>x", "/tmp/<u>x", 0.05, 3, "", ""},
  };
  // Processor time falls from 0.66 s to 0.02 s while memory grows from 40 to 136 MiB, so among the
  // workers the two sort orders run opposite ways.
  for (int i = 0; i < 33; ++i) {
    rows.push_back({20000 + i * 17, "worker-" + std::to_string(i), "/usr/libexec/worker --slot " + std::to_string(i),
                    0.02 * (33 - i), std::uint64_t(40 + i * 3), "", ""});
  }
  std::string joined;
  for (const auto& r : rows) joined += (joined.empty() ? "" : ",") + list_row_json(r);
  // The counts are written by hand and must follow the rows: 408 + 3 + 1 = 412, with the three
  // warnings and the critical one listed above. The other 372 processes are only counted.
  return R"({"observed_at":1765760000,"total":412,"matching":412,"counts":{"total":412,"normal":408,)"
         R"("warning":3,"critical":1,"apple":0,"third_party":0,"ad_hoc":0,"unsigned":0},)"
         R"("sums":{"disk_bytes_per_sec":0,"net_bytes_per_sec":0,"watts":0},"names":[],"rows":[)" +
         joined + R"(],"extra":[]})";
}

class ListShot final : public ShellShot {
 public:
  ListShot(bool compact, std::optional<std::int32_t> selected)
      : daemon_({{"SetProcessView", list_view_json()}}), list_(client_) {
    client_.setSocketPath(daemon_.socketPath());
    client_.connect();
    client_.sendProcessView();
    list_.setCompact(compact);
    list_.setSelectedProcessId(selected);
    // 16 GiB in bytes; without the ull suffix the shift would overflow an int.
    list_.setTotalRam(16ull << 30);
    list_.resize(compact ? 720 : 1000, 640);
    const QDeadlineTimer deadline(10000);
    while (!client_.processView() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    list_.show();
    QCoreApplication::processEvents();
  }
  QWidget& widget() override { return list_; }

 private:
  // Declared in order of dependence: list_ refers to client_, which is connected to daemon_, and
  // destruction runs the other way.
  testkit::ScriptedDaemon daemon_;
  core::DaemonClient client_;
  ui::ProcessListView list_;
};

}  // namespace

std::vector<std::string_view> process_list_shot_names() { return {"process-list", "process-list-compact"}; }

std::unique_ptr<ShellShot> make_process_list_shot(std::string_view name) {
  if (name == "process-list") return std::make_unique<ListShot>(false, std::nullopt);
  // 2210 is the pid of the second row, so the selection falls on a process that the reply
  // contains.
  if (name == "process-list-compact") return std::make_unique<ListShot>(true, 2210);
  return nullptr;
}

}  // namespace ondara::shots
