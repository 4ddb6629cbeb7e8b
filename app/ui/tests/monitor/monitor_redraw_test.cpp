// The Monitor tab draws again only what changed: the daemon answers every second, and a frame
// that brings the same rows, banner and tiles must cost no painting.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QtWidgets/QTableView>
#include <QtWidgets/QWidget>

#include "../shell/shell_test_support.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/testkit/paint_counter.hpp"
#include "ondara/ui/monitor/monitor_tab_view.hpp"
#include "ondara/ui/monitor/process_table.hpp"

namespace ondara::ui {
namespace {

using ondac::cli::testing::by_method;
using ondac::cli::testing::MethodScript;
using ondac::cli::testing::reply_result;

// Builds JSON process views for a fake daemon, shows a real Monitor tab fed by them, and counts
// the painting after three events: a bare changed signal, a repeated reply and a pushed view with
// one altered row. The same builders make the scripted answer and the later push, so the two views
// differ only in the busy row's CPU time. Order matters throughout: earlier painting must settle
// before the counter starts from zero, and the event's own painting must settle before the counter
// is read.
std::string redraw_row(std::int32_t pid, const std::string& name, const std::string& severity, long cpu_ns) {
  return R"({"sample":{"pid":)" + std::to_string(pid) + R"(,"name":")" + name +
         R"(","class":"app","cpu_time_delta":)" + std::to_string(cpu_ns) +
         R"(,"disk_read_delta":0,"disk_write_delta":0,"net_io_delta":0,"mem_resident":1048576,"start_time":)" +
         std::to_string(pid * 10) +
         R"(,"virtual_mem":0,"thread_count":1,"identity":{"uid":1000}},"score":{"total":5,"cpu_component":4,)"
         R"("gpu_component":0,"io_component":0,"net_component":0,"mem_component":1})" +
         (severity.empty() ? "" : R"(,"severity":)" + severity) + "}";
}

// Thirty idle rows under one busy row whose CPU time is `busy_ns`.
std::string redraw_view(long busy_ns) {
  const std::string critical =
      R"({"level":"Critical","dominant":"cpu","readings":[{"resource":"cpu","value":97,"level":"Critical"}]})";
  // The severity is spliced in as raw JSON, not as a quoted string; the idle rows pass an empty
  // one, which leaves the key out.
  std::string rows = redraw_row(456, "busy", critical, busy_ns);
  // Pids 500 to 529 make the thirty rows. Start times follow from the pid (500 gives 5000), so
  // each row stays the same process from one view to the next.
  for (int pid = 500; pid < 530; ++pid) rows += "," + redraw_row(pid, "idle" + std::to_string(pid), "", 0);
  // The totals are written by hand: 1 critical and 30 normal make 31. Change them together with
  // the loop above.
  return R"({"observed_at":1765760000,"total":31,"matching":31,)"
         R"("counts":{"total":31,"normal":30,"warning":0,"critical":1,"apple":0,"third_party":31,"ad_hoc":0,)"
         R"("unsigned":0},"sums":{"disk_bytes_per_sec":0,"net_bytes_per_sec":0,"watts":0},"names":[],"rows":[)" +
         rows + R"(],"extra":[]})";
}

MethodScript redraw_script() {
  MethodScript s;
  s.answers["SetProcessView"] = reply_result(redraw_view(970000000));
  s.answers["GetSystemState"] = reply_result(
      R"({"total_ram":17179869184,"available_ram":6442450944,"swap_used":0,"swap_total":0,"load_avg":[1,1,1],)"
      R"("thermal_state":"Unknown","logical_cores":8,"timestamp":1765760000,"boot_time":1765700000})");
  s.answers["GetLeftBehindProcesses"] = reply_result("[]");
  return s;
}

TEST(MonitorRedraw, AnUnchangedFrameRepaintsNothing) {
  testing::FakeDaemon daemon(by_method, redraw_script());
  core::DaemonClient client;
  client.setSocketPath(QString::fromStdString(daemon.socket_path()));
  client.setCallerUid(1000);
  // A clock that stands still, at the same second as the scripted timestamps, keeps passing time
  // from altering anything shown between frames.
  client.setWallClock([] { return 1765760000.0; });
  client.connect();
  std::unique_ptr<QWidget> tab(make_monitor_tab(client));
  tab->resize(1120, 700);
  tab->show();
  client.sendProcessView();
  client.fetchSystemState();
  // Both answers must be in before counting starts, or their first painting would be counted as a
  // repaint.
  ASSERT_TRUE(testing::run_until([&] { return !client.topProcesses().empty() && client.systemState(); }));
  testkit::settle();

  testkit::PaintCounter painted;
  emit client.changed();
  testkit::settle();
  EXPECT_EQ(painted.total(), 0) << "a publication without news: " << painted.painted().toStdString();

  // The same rows and state again, as the daemon sends them while nothing moves.
  painted.reset();
  const auto asked = daemon.requests().size();
  client.sendProcessView();
  client.fetchSystemState();
  ASSERT_TRUE(daemon.wait_for_requests(asked + 2, std::chrono::seconds(10)));
  // The daemon having received the requests does not mean the client has handled the replies, so
  // wait for those too.
  ASSERT_TRUE(testing::run_until([&] { return client.pendingCount() == 0; }));
  testkit::settle();
  EXPECT_EQ(painted.total(), 0) << "the same frame again: " << painted.painted().toStdString();

  // One row changes: the table draws that row again, not the thirty idle ones under it.
  auto* table = tab->findChild<QTableView*>();
  ASSERT_NE(table, nullptr);
  const int name_column = ProcessTableModel::columnOf(model::SortKey::Process);
  ASSERT_EQ(table->model()->index(0, name_column).data().toString(), QStringLiteral("busy"));
  painted.reset();
  daemon.push(R"({"jsonrpc":"2.0","method":"ProcessView","params":)" + redraw_view(480000000) + "}\n");
  // A push answers no request, so pendingCount cannot tell when it has arrived; the new value
  // itself does.
  ASSERT_TRUE(testing::run_until([&] { return client.topProcesses().front().sample.cpu_time_delta == 480000000; }));
  testkit::settle();
  const QRect first = table->visualRect(table->model()->index(0, 0));
  // The row with its grid line.
  const QRect band(0, first.top() - 1, table->viewport()->width(), first.height() + 2);
  const QRegion drawn = painted.region(table->viewport());
  EXPECT_FALSE(drawn.isEmpty());
  // The bounding rectangle is a strict measure: a single patch drawn in a lower row stretches it
  // beyond the band.
  EXPECT_TRUE(band.contains(drawn.boundingRect())) << "drawn " << drawn.boundingRect().y() << "+"
                                                  << drawn.boundingRect().height() << ", the row "
                                                  << band.y() << "+" << band.height();
}

}  // namespace
}  // namespace ondara::ui
