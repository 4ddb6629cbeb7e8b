// The process panels over a fake daemon: the inspector's modes, its inspect poll and history
// fetch keyed by process, window and connection, replies for another process or start time kept
// out, in-place refreshes, the live detail's cards, the inspect lists and the traffic card.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "../shell/shell_test_support.hpp"
#include "fake_daemon.hpp"
#include "lib/json_reader.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/ui/inspector/process_detail_view.hpp"
#include "ondara/ui/inspector/process_identity_view.hpp"
#include "ondara/ui/inspector/process_inspect_view.hpp"
#include "ondara/ui/inspector/process_inspector_view.hpp"
#include "ondara/ui/inspector/process_live_detail_view.hpp"
#include "ondara/ui/inspector/process_traffic_card.hpp"
#include "ondara/ui/kit/area_line_chart.hpp"
#include "ondara/ui/kit/host_namer.hpp"
#include "ondara/ui/kit/inspector_card.hpp"
#include "ondara/ui/kit/segmented_control.hpp"

namespace ondara::ui {
namespace {

using ondac::cli::testing::by_method;
using ondac::cli::testing::MethodScript;
using ondac::cli::testing::reply_error;
using ondac::cli::testing::reply_result;
using Mode = ProcessInspectorView::Mode;

// Builds the flagged row the tests start from. The pid stays 4242 while the start time is the
// parameter, so yes_process(500) and yes_process(501) stand for two processes that had the same
// pid one after the other.
model::ScoredProcess yes_process(std::uint64_t start = 500) {
  model::ScoredProcess p;
  p.sample.pid = 4242;
  p.sample.name = "yes";
  p.sample.process_class = "Other";
  p.sample.ppid = 1;
  p.sample.command = "/usr/bin/yes";
  p.sample.start_time = start;
  p.sample.interval_secs = 5;
  // Five billion nanoseconds of CPU time over the 5 second interval is one full core, in line with
  // the reading of 100 below. Change one and the other has to follow, or the row contradicts
  // itself.
  p.sample.cpu_time_delta = 5'000'000'000;
  p.sample.mem_resident = 1048576;
  p.sample.thread_count = 1;
  p.score.total = 41;
  // The component is a share of its maximum, not points: 1.0 comes out as "CPU: 40/40" in the live
  // detail.
  p.score.cpu_component = 1.0f;
  model::ProcessSeverity sev;
  sev.level = model::Level::Critical;
  sev.dominant = "cpu";
  sev.readings = {{"cpu", 100, model::Level::Critical}};
  p.severity = sev;
  return p;
}

// Pid and start time are parameters because the inspector accepts a record only for the process it
// shows. The files text is spliced into the array as it is, so it has to be comma-separated JSON
// objects; left empty it gives an empty list.
std::string inspect_json(std::int32_t pid, std::uint64_t start, const std::string& files = "") {
  return R"({"pid":)" + std::to_string(pid) + R"(,"start_time":)" + std::to_string(start) +
         R"(,"started_at":1765750000,"usage":{"user_time_ns":61000000000,"system_time_ns":1,)"
         R"("phys_footprint":1,"lifetime_max_phys_footprint":1048576,"mem_resident_bytes":1,)"
         R"("virtual_mem_bytes":1,"thread_count":1,"running_threads":1,"open_fds":7,"ppid":1,"pageins":0,)"
         R"("task":{"context_switches":0,"faults":0,"cow_faults":0,"syscalls_mach":0,"syscalls_unix":0,)"
         R"("messages_sent":0,"messages_received":0},"task_read_failed":false},"files":[)" +
         files + R"(],"files_truncated":false})";
}

// Two points a minute apart, where the second leaves out the CPU figure on purpose, so a chart of
// CPU gets one point and a chart of scores gets two. The name is inserted without escaping and
// must not contain quotes or backslashes.
std::string history_json(const std::string& name) {
  return R"({"name":")" + name + R"(","grouping":"by_name","points":[)"
         R"({"timestamp":1765759000,"avg_score":10,"max_score":30,"resolution_secs":60,"cpu_ns_per_sec":2500000000},)"
         R"({"timestamp":1765759060,"avg_score":12,"max_score":40,"resolution_secs":60}]})";
}

// Joins a scripted daemon to a real client. The daemon is declared first: it is up before the
// client connects, and it is destroyed after the client, which goes first in reverse order of
// declaration.
struct Rig {
  ondac::cli::testing::FakeDaemon daemon;
  core::DaemonClient client;
  std::size_t seen = 0;

  explicit Rig(MethodScript script) : daemon(by_method, std::move(script)) {
    client.setSocketPath(QString::fromStdString(daemon.socket_path()));
    // The clock stands still so that time windows come out the same on every run. The points of
    // history_json lie 1000 and 940 seconds before it, inside the last hour.
    client.setWallClock([] { return 1765760000.0; });
    // Path and clock have to be set before this call. The check that follows runs no event loop,
    // so the connection must already stand when connect returns.
    client.connect();
    EXPECT_TRUE(client.isConnected());
  }
  // The requests of one method, parsed, in order.
  std::vector<ondac::Json> requests(const std::string& method) {
    // The list is built afresh from what the daemon has received so far. It is a snapshot: after a
    // further wait a test has to call this again to see newer requests.
    std::vector<ondac::Json> out;
    for (const auto& r : testing::parsed(daemon)) {
      if (r["method"] == method) out.push_back(r);
    }
    return out;
  }
  // Waits for the n-th request of a method.
  bool await(const std::string& method, std::size_t n) {
    // Events are processed on each check so that the client's and the views' queued work goes on
    // during the wait. The count runs from the start of the rig, so n is a total and not a number
    // of new requests, and more than n also passes.
    return testing::run_until([&] {
      QCoreApplication::processEvents();
      return requests(method).size() >= n;
    });
  }
};

// Wraps each result as a successful reply to its method. The answer is fixed, so a repeated
// request gets the same text whatever its parameters are.
MethodScript answering(std::map<std::string, std::string> results) {
  MethodScript s;
  for (auto& [method, result] : results) s.answers[method] = reply_result(result);
  return s;
}

// The view is built in Now mode but without a live process, so it has to fall back to the history.
// The key of a fetch covers at least the name and the window, and both are changed here in turn.
TEST(ProcessInspector, WithoutALiveProcessOnlyHistoryShowsAndAsksOncePerKey) {
  Rig rig(MethodScript{});
  int closed = 0;
  ProcessInspectorView view(QStringLiteral("yes"), std::nullopt, Mode::Now, rig.client, [&] { ++closed; });
  // Both ways of offering no mode choice are accepted: no picker at all, or one whose containing
  // row is hidden.
  EXPECT_TRUE(view.picker() == nullptr || view.picker()->parentWidget()->isHidden());
  EXPECT_EQ(view.shownMode(), Mode::History);
  EXPECT_FALSE(view.historyCharts()->isVisibleTo(&view));
  ASSERT_TRUE(rig.await("GetProcessHistory", 1));
  auto asked = rig.requests("GetProcessHistory");
  EXPECT_EQ(asked[0]["params"]["name"], "yes");
  EXPECT_EQ(asked[0]["params"]["window"], "LastHour");

  // Further changes with the same key ask nothing more; a new window asks again.
  rig.client.setTopProcesses({});
  rig.client.setSelectedWindow(model::TimeWindow::Last24Hours);
  // Waiting for the second request also gives time for a wrong extra one from the process push
  // above to turn up.
  ASSERT_TRUE(rig.await("GetProcessHistory", 2));
  asked = rig.requests("GetProcessHistory");
  // The wait is content with two or more, so the exact count is what shows that the push with an
  // unchanged key asked for nothing.
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1]["params"]["window"], "Last24Hours");

  // The panel stays for another process: its name is asked for at once.
  view.setName(QStringLiteral("sleep"));
  ASSERT_TRUE(rig.await("GetProcessHistory", 3));
  EXPECT_EQ(rig.requests("GetProcessHistory")[2]["params"]["name"], "sleep");

  view.closeButton()->click();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(view.closeButton()->accessibleName(), QStringLiteral("Close inspector"));
}

// The same request is answered first with a foreign name and then with the right one. The inner
// block ends the first view, client and daemon before the second set is built.
TEST(ProcessInspector, HistoryOfAnotherProcessIsRefusedAndItsOwnShowsFourCharts) {
  {
    Rig rig(answering({{"GetProcessHistory", history_json("other")}}));
    ProcessInspectorView view(QStringLiteral("yes"), std::nullopt, Mode::History, rig.client, [] {});
    // The status line becoming visible is the sign that the reply was handled. Checking the charts
    // earlier would pass merely because nothing had arrived yet.
    ASSERT_TRUE(testing::run_until([&] { return !view.historyStatus()->isHidden(); }));
    EXPECT_EQ(view.historyStatus()->text(),
              QStringLiteral("History unavailable: The daemon returned history for another process"));
    EXPECT_FALSE(view.historyCharts()->isVisibleTo(&view));
  }
  Rig rig(answering({{"GetProcessHistory", history_json("yes")}}));
  ProcessInspectorView view(QStringLiteral("yes"), std::nullopt, Mode::History, rig.client, [] {});
  ASSERT_TRUE(testing::run_until([&] { return !view.historyCharts()->isHidden(); }));
  const auto charts = view.historyCharts()->charts();
  ASSERT_EQ(charts.size(), 4u);
  EXPECT_EQ(charts[0]->fields().title, QStringLiteral("CPU, cores (1.0 = one core)"));
  // The history is kept per name: the charts say that they sum every process of it.
  ASSERT_NE(view.historyCharts()->scopeLabel(), nullptr);
  EXPECT_TRUE(view.historyCharts()->scopeLabel()->isVisibleTo(&view));
  EXPECT_EQ(view.historyCharts()->scopeLabel()->text(), QStringLiteral("All processes named yes, summed"));
  ASSERT_EQ(charts[0]->fields().data.size(), 1u);  // the second point has no CPU figure
  // 2500000000 ns of CPU per second, divided by the 1000000000 ns in a second, is 2.5 cores.
  EXPECT_DOUBLE_EQ(charts[0]->fields().data[0].value, 2.5);
  // The axis leaves 15 percent of room above the highest value: 2.5 * 1.15 = 2.875.
  EXPECT_DOUBLE_EQ(charts[0]->fields().yDomain.upper, 2.5 * 1.15);
  EXPECT_EQ(charts[3]->fields().overlayLabel, QStringLiteral("Max"));
  // Both points carry a max_score, so the overlay has two entries although the CPU chart has one.
  EXPECT_EQ(charts[3]->fields().overlay->size(), 2u);
  // Scores have a fixed scale, so this axis stays at 0 to 100 and does not shrink to the highest
  // value of 40.
  EXPECT_EQ(charts[3]->fields().yDomain, (model::ValueRange{0, 100}));
  EXPECT_EQ(charts[3]->fields().height, 110);
  const auto x = charts[1]->fields().xDomain;
  ASSERT_TRUE(x.has_value());
  // The axis spans the whole chosen hour, although the two points are only 60 seconds apart.
  EXPECT_DOUBLE_EQ(x->upper - x->lower, 3600);
}

// Follows one view through a change of process, a change of mode and the loss of its process. The
// daemon keeps answering with start time 500, so its reply fits the first row and is foreign to
// the one with 501.
TEST(ProcessInspector, NowPollsItsOwnTargetAndHistoryStopsThePoll) {
  Rig rig(answering({{"GetProcessInspect", inspect_json(4242, 500)}}));
  rig.client.setTopProcesses({yes_process()});
  ProcessInspectorView view(QStringLiteral("yes"), yes_process(), Mode::Now, rig.client, [] {});
  ASSERT_NE(view.picker(), nullptr);
  EXPECT_EQ(view.picker()->labels(), (QStringList{QStringLiteral("Now"), QStringLiteral("History \u00b7 1h")}));
  EXPECT_EQ(view.picker()->accessibleName(), QStringLiteral("View"));
  ASSERT_TRUE(rig.await("GetProcessInspect", 1));
  EXPECT_EQ(rig.requests("GetProcessInspect")[0]["params"]["start_time"], 500);
  // A request seen by the daemon says nothing about its reply. This waits until the record has
  // travelled through the client into the live detail.
  ASSERT_TRUE(testing::run_until([&] { return view.liveDetail()->fields().inspect.has_value(); }));
  EXPECT_TRUE(view.liveDetail()->inspectView()->statusLabel()->isHidden());

  // Another process under the same pid: its predecessor's record is not shown, and it is asked for.
  view.setLive(yes_process(501));
  // No events run between setLive and this check, so the old record has to be dropped within the
  // call itself and not when the next reply comes.
  EXPECT_FALSE(view.liveDetail()->fields().inspect.has_value());
  EXPECT_EQ(view.liveDetail()->inspectView()->statusLabel()->text(), QStringLiteral("Reading details\u2026"));
  ASSERT_TRUE(rig.await("GetProcessInspect", 2));
  EXPECT_EQ(rig.requests("GetProcessInspect")[1]["params"]["start_time"], 501);

  // History ends the poll (the client drops its record); Now starts it again at once.
  view.setLive(yes_process(500));
  // Back at start time 500 the scripted reply fits again, which is needed to get a record into the
  // client.
  ASSERT_TRUE(rig.await("GetProcessInspect", 3));
  // The record must be there before the mode changes; otherwise the check that History drops it
  // would pass on an empty client.
  ASSERT_TRUE(testing::run_until([&] { return rig.client.inspected().has_value(); }));
  view.chooseMode(Mode::History);
  EXPECT_FALSE(rig.client.inspected().has_value());
  ASSERT_TRUE(rig.await("GetProcessHistory", 1));
  // The poll may have asked more often than the three times waited for, so the count is taken here
  // and the next request is measured against it.
  const auto before = rig.requests("GetProcessInspect").size();
  view.chooseMode(Mode::Now);
  ASSERT_TRUE(rig.await("GetProcessInspect", before + 1));

  // Without a live process the picker hides, the mode stays.
  view.setLive(std::nullopt);
  EXPECT_TRUE(view.picker()->parentWidget()->isHidden());
  // The mode on display and the mode chosen are kept apart: with no process the history is shown,
  // while Now stays remembered as the choice.
  EXPECT_EQ(view.shownMode(), Mode::History);
  EXPECT_EQ(view.mode(), Mode::Now);
}

// The code -32601 is JSON-RPC's "method not found". The text expected after the prefix is read
// from the client's failures and not written out here, so the client may word it freely.
TEST(ProcessInspector, AnUnservedMethodShowsItsTextAfterThePrefix) {
  MethodScript script;
  script.answers["GetProcessInspect"] = reply_error(R"({"code":-32601,"message":"Method not found"})");
  Rig rig(std::move(script));
  ProcessInspectorView view(QStringLiteral("yes"), yes_process(), Mode::Now, rig.client, [] {});
  auto* status = view.liveDetail()->inspectView()->statusLabel();
  ASSERT_TRUE(testing::run_until([&] { return status->text().startsWith(QStringLiteral("Details unavailable: ")); }));
  EXPECT_EQ(status->text(), QStringLiteral("Details unavailable: ") +
                                rig.client.failures().value(QStringLiteral("GetProcessInspect")));
}

// Guards the reader's place: a push must update the widgets it finds. Rebuilding them would lose
// the scroll position and leave the pointers taken here dangling.
TEST(ProcessInspector, PushesRefreshInPlace) {
  Rig rig(answering({{"GetProcessInspect", inspect_json(4242, 500)}}));
  ProcessInspectorView view(QStringLiteral("yes"), yes_process(), Mode::Now, rig.client, [] {});
  // The low height makes the content overflow, so that there is something to scroll.
  view.resize(320, 300);
  view.show();
  auto* detail = view.liveDetail();
  auto* facts = detail->factsCard();
  auto* bar = detail->verticalScrollBar();
  // QScrollBar clamps a value to its range. Setting 50 before the layout has given the bar a
  // maximum beyond that would leave it at a smaller value.
  ASSERT_TRUE(testing::run_until([&] { return bar->maximum() > 50; }));
  bar->setValue(50);
  // The thread counts are 10, 11 and 12. The 12 expected below proves that the last push reached
  // the row, so the unmoved scroll bar is not due to pushes being ignored.
  for (int push = 0; push < 3; ++push) {
    auto row = yes_process();
    row.sample.thread_count = 10 + push;
    rig.client.setTopProcesses({row});
    view.setLive(row);
    QCoreApplication::processEvents();
  }
  // Equal pointers mean that the detail and its facts card are the same objects as before the
  // pushes.
  EXPECT_EQ(view.liveDetail(), detail);
  EXPECT_EQ(detail->factsCard(), facts);
  EXPECT_EQ(bar->value(), 50);
  EXPECT_TRUE(detail->factTexts()[4].startsWith(QStringLiteral("Threads \u00b7 FDs: 12 \u00b7 "))) << detail->factTexts()[4].toStdString();
}

// Drives the view by its fields alone, without a client. The second half changes the same fields
// and sets them again, so it also covers rows that have to go away.
TEST(ProcessLiveDetail, CardsFollowTheRow) {
  ProcessLiveDetailView view;
  ProcessLiveDetailView::Fields f;
  f.process = yes_process();
  // One child and a CPU figure of 25, which is in percent of a core: the family row reads "0.25
  // cores".
  f.family = model::ProcessFamily::Totals{1, 25, 1048576, 0};
  view.setFields(f);
  EXPECT_EQ(view.readingsCard()->title(), QStringLiteral("Why it is flagged"));
  EXPECT_EQ(view.readingTexts(), (std::vector<QString>{QStringLiteral("CPU: 1.0 core")}));
  EXPECT_EQ(view.chipTexts(), (std::vector<QString>{QStringLiteral("Other"), QStringLiteral("PID 4242")}));
  const auto facts = view.factTexts();
  // This platform counts no instructions: no IPC row; the divider still stands above the family.
  ASSERT_EQ(facts.size(), 8u);
  EXPECT_TRUE(facts[0].startsWith(QStringLiteral("Footprint \u00b7 Peak: "))) << facts[0].toStdString();
  EXPECT_TRUE(facts[1].startsWith(QStringLiteral("Resident: "))) << facts[1].toStdString();
  EXPECT_TRUE(facts[5].startsWith(QStringLiteral("PPID: "))) << facts[5].toStdString();
  EXPECT_EQ(facts[6], QStringLiteral("With 1 child process: 0.25 cores"));
  {
    QFrame* divider = nullptr;
    // The divider has no accessor, so it is found by its frame shape; should there be several
    // horizontal lines, the last one found counts.
    for (auto* frame : view.factsCard()->findChildren<QFrame*>()) {
      if (frame->frameShape() == QFrame::HLine) divider = frame;
    }
    ASSERT_NE(divider, nullptr);
    EXPECT_FALSE(divider->isHidden());
    int rowsAbove = 0;
    auto* body = view.factsCard()->body();
    for (int i = 0; i < body->indexOf(divider); ++i) {
      // Hidden rows are skipped, since they keep their place in the layout. The view is never
      // shown in this test, so isHidden is the usable question: isVisible would be false for all
      // of them.
      if (auto* w = body->itemAt(i)->widget(); w && !w->isHidden()) ++rowsAbove;
    }
    EXPECT_EQ(rowsAbove, 6) << "the divider stands right above the family rows";
  }
  EXPECT_EQ(view.componentTexts().size(), 6u);
  // The full CPU share of 1.0 times the component's maximum of 40.
  EXPECT_EQ(view.componentTexts()[0], QStringLiteral("CPU: 40/40"));
  EXPECT_EQ(view.componentTexts()[2], QStringLiteral("Energy: \u2014")) << "not measured here, not a 0";
  EXPECT_EQ(view.impactCard()->title(), QStringLiteral("Impact score 41/100"));
  EXPECT_EQ(view.remedyWidget(), nullptr);  // no client, no remedies

  // The card's title depends on the severity: Critical gives "Why it is flagged", Normal gives
  // "Resources".
  f.process.severity->level = model::Level::Normal;
  f.process.severity->readings[0].level = model::Level::Normal;
  f.family.reset();
  f.process.sample.command = "";
  view.setFields(f);
  EXPECT_EQ(view.readingsCard()->title(), QStringLiteral("Resources"));
  // Eight facts less the two family rows leaves the six of the process itself.
  EXPECT_EQ(view.factTexts().size(), 6u);
  // An empty command leaves no label at all, so callers of commandLabel have to expect null.
  EXPECT_EQ(view.commandLabel(), nullptr);
}

// The slot has two functions, one that builds the widget and one that updates it. Counting the
// calls shows which of them a change of fields leads to.
TEST(ProcessLiveDetail, TheRemedySlotIsBuiltPerProcessAndRefreshed) {
  Rig rig(MethodScript{});
  ProcessLiveDetailView view;
  int made = 0;
  int refreshed = 0;
  view.setRemedySlot({[&](const model::ScoredProcess&, const model::Advice::Text&) {
                        ++made;
                        return new QLabel(QStringLiteral("remedies"));
                      },
                      [&](QWidget*, const model::ScoredProcess&, const model::Advice::Text&) { ++refreshed; }});
  ProcessLiveDetailView::Fields f;
  f.process = yes_process();
  // The slot needs a client: without one the view offers no remedies.
  f.client = &rig.client;
  view.setFields(f);
  // Same pid and same start time, so the widget is kept and refreshed.
  view.setFields(f);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(refreshed, 1);
  // The pid is unchanged and only the start time differs, yet that is another process: its
  // remedies are built anew and not carried over.
  f.process = yes_process(777);
  view.setFields(f);
  EXPECT_EQ(made, 2);
  ASSERT_NE(view.remedyWidget(), nullptr);
}

// Names and commands come from other programs, so markup must appear as typed and control
// characters must not get through.
TEST(ProcessLiveDetail, ForeignTextStaysPlain) {
  ProcessLiveDetailView view;
  ProcessLiveDetailView::Fields f;
  f.process = yes_process();
  f.process.sample.process_class = "<b>x</b>";
  // The hex escape ends at the bracket, which is no hex digit, so the string holds a single ESC
  // byte followed by "[2Jb". That byte is replaced by U+FFFD and the rest stays.
  f.process.sample.command = std::string("/tmp/a\x1b[2Jb");
  view.setFields(f);
  EXPECT_EQ(view.chipTexts()[0], QStringLiteral("<b>x</b>"));
  // The cast relies on the command label being a CutLabel. It comes before the null check without
  // harm, because casting a null pointer gives null.
  auto* command = static_cast<CutLabel*>(view.commandLabel());
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->textFormat(), Qt::PlainText);
  EXPECT_EQ(command->fullText(), QStringLiteral("/tmp/a\ufffd[2Jb"));
}

// One view takes a series of records, so each step also checks that nothing of the record before
// is left over.
TEST(ProcessInspectView, ListsFortyGroupsAndSumUpTheRest) {
  ProcessInspectView view(40);
  // The clock is set 42 * 60 = 2520 seconds after started_at, which gives "Uptime: 42m".
  view.setClock([] { return 1765750000.0 + 42 * 60; });
  EXPECT_EQ(view.statusLabel()->text(), QStringLiteral("Reading details\u2026"));
  model::ProcessInspect in;
  in.started_at = 1765750000;
  for (int i = 0; i < 45; ++i) in.files.push_back({i, model::OpenFileKind::File, "/data/f" + std::to_string(i)});
  // Twelve descriptors with the same text form one group, shown as a single line with its count.
  // The 45 paths above all differ and so make 45 groups.
  for (int i = 0; i < 12; ++i) in.files.push_back({100 + i, model::OpenFileKind::Socket, "TCP 127.0.0.1:80"});
  in.files_truncated = true;
  view.setRecord(in, std::string("systemd"), std::nullopt);
  // The plus sign comes from files_truncated: the daemon stopped listing, so 12 is a lower bound.
  // The title counts descriptors, not groups.
  EXPECT_EQ(view.socketsCard()->title(), QStringLiteral("Sockets (12+)"));
  EXPECT_EQ(view.filesCard()->title(), QStringLiteral("Open files (45+)"));
  const auto lines = view.fileLines();
  // Forty groups, one line for the 45 - 40 = 5 left over, and one for the truncated list make 42.
  ASSERT_EQ(lines.size(), 42u);
  EXPECT_EQ(lines[40], QStringLiteral("and 5 more"));
  EXPECT_EQ(lines[41], QStringLiteral("The daemon lists the first 500 descriptors."));
  EXPECT_EQ(view.socketLines()[0], QStringLiteral("TCP 127.0.0.1:80 (12)"));
  const auto rows = view.rowTexts();
  EXPECT_EQ(rows[0], QStringLiteral("Uptime: 42m"));
  // The record's parent pid was left at its default, hence the 0 behind the name handed to
  // setRecord.
  EXPECT_EQ(rows.back(), QStringLiteral("Parent: systemd (0)"));
  EXPECT_TRUE(view.uptimeTimer()->isActive());
  // One minute in milliseconds, the finest step that "42m" can show.
  EXPECT_EQ(view.uptimeTimer()->interval(), 60000);

  // A second record of fewer files reuses the lines it has.
  in.files.resize(3);
  in.files_truncated = false;
  view.setRecord(in, std::nullopt, std::nullopt);
  EXPECT_EQ(view.fileLines().size(), 3u);
  // The sockets were appended after the files, so cutting the list to three entries removed them
  // all, and the card says so instead of staying empty.
  EXPECT_EQ(view.socketLines(), (std::vector<QString>{QStringLiteral("None")}));

  // A path of a megabyte is drawn from its end; the whole of it stays the line's text.
  in.files = {{9, model::OpenFileKind::File, "/" + std::string(1'000'000, 'a') + "/tail.log"}};
  view.resize(320, 600);
  view.setRecord(in, std::nullopt, std::nullopt);
  auto lines_shown = view.filesCard()->findChildren<CutLabel*>();
  ASSERT_FALSE(lines_shown.empty());
  // One slash, 1000000 letters and the 9 characters of "/tail.log" make 1000010.
  EXPECT_EQ(lines_shown[0]->fullText().size(), 1'000'010);
  EXPECT_TRUE(lines_shown[0]->text().endsWith(QStringLiteral("/tail.log")));
  // The drawn text and the tooltip are bounded whatever the path's length, which keeps a huge path
  // from being measured and laid out in full.
  EXPECT_LT(lines_shown[0]->text().size(), 2002);
  EXPECT_LT(lines_shown[0]->toolTip().size(), 2100);
  // A long socket line keeps its start: the protocol and the local end come first.
  in.files = {{10, model::OpenFileKind::Socket,
               "TCP [2001:db8:aaaa:bbbb:cccc:dddd:eeee:1]:443 -> [2001:db8:ffff:1111:2222:3333:4444:5]:51234"}};
  view.setRecord(in, std::nullopt, std::nullopt);
  view.show();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();  // the line shown again is laid out
  auto sockets_shown = view.socketsCard()->findChildren<CutLabel*>();
  ASSERT_FALSE(sockets_shown.empty());
  // Paths are cut at the front because the file name matters most; sockets are cut at the end.
  EXPECT_TRUE(sockets_shown[0]->text().startsWith(QStringLiteral("TCP [2001:db8:aaaa"))) << sockets_shown[0]->text().toStdString();
  EXPECT_NE(sockets_shown[0]->text(), sockets_shown[0]->fullText()) << "the line is cut at all";

  view.setRecord(std::nullopt, std::nullopt, QStringLiteral("gone"));
  EXPECT_EQ(view.statusLabel()->text(), QStringLiteral("Details unavailable: gone"));
}

// The first view uses the platform's own capabilities, the second is given all of them. The same
// rows are hidden in one and present in the other, so the capabilities decide and not the sample.
TEST(ProcessIdentity, WithoutCodeSignaturesTheCardShowsTheOwnerAlone) {
  ProcessIdentityView view(nullptr);  // this platform: no code signatures
  model::ProcessSample s = yes_process().sample;
  // User id 0 with neither a signature nor a team; the id is what the owner row turns into "root".
  s.identity = model::CodeIdentity{0, std::nullopt, std::nullopt};
  view.setSample(s);
  view.show();
  EXPECT_EQ(view.ownerRow()->value(), QStringLiteral("root"));
  EXPECT_TRUE(view.signatureRow()->isHidden()) << "no \"Signature Unknown\" where nothing is signed";
  EXPECT_TRUE(view.teamRow()->isHidden()) << "no \"Team \u2014\"";
  EXPECT_TRUE(view.developerRow()->isHidden());
  ProcessIdentityView signing(nullptr, nullptr, model::ReadingCapabilities::all());
  EXPECT_FALSE(signing.signatureRow()->isHidden());
  EXPECT_FALSE(signing.teamRow()->isHidden());
}

// With signatures supported, a missing one is stated as "Unknown" and not hidden. The three
// samples go into one view, so each has to replace the texts of the one before.
TEST(ProcessIdentity, WithoutASignatureOwnerUnknownAndDashes) {
  ProcessIdentityView view(nullptr, nullptr, model::ReadingCapabilities::all());
  model::ProcessSample s = yes_process().sample;
  s.identity = model::CodeIdentity{0, std::nullopt, std::nullopt};
  view.setSample(s);
  EXPECT_EQ(view.ownerRow()->value(), QStringLiteral("root"));
  EXPECT_EQ(view.signatureLabel()->text(), QStringLiteral("Unknown"));
  EXPECT_EQ(view.teamRow()->value(), QStringLiteral("\u2014"));
  EXPECT_TRUE(view.developerRow()->isHidden());
  // Without any identity even the user id is missing. The owner then reads as a dash, not as root,
  // which an id defaulting to 0 would suggest.
  s.identity.reset();
  view.setSample(s);
  EXPECT_EQ(view.ownerRow()->value(), QStringLiteral("\u2014"));
  s.identity = model::CodeIdentity{0, model::Signing::AdHoc, std::nullopt};
  view.setSample(s);
  EXPECT_EQ(view.signatureLabel()->text(), QStringLiteral("Ad hoc"));
  EXPECT_FALSE(view.anonymousNote()->isHidden());
}

// Names in a table, counted when asked.
class TableNamer final : public HostNamer {
 public:
  std::map<std::string, std::string> reverse;
  std::optional<std::string> reverseName(const std::string& ip) override {
    // The table is searched at each call and nothing is remembered, so an entry added later is
    // found the next time. Using find also keeps a failed lookup from adding an empty name.
    const auto it = reverse.find(ip);
    if (it == reverse.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> rangeLabel(const std::string& ip) override {
    if (ip.starts_with("10.")) return std::string("Private network");
    return std::nullopt;
  }
  std::optional<std::string> network(const model::GeoPlace&) override { return std::nullopt; }
};

// Makes n rows that differ in the last part of the address, so n must not exceed 256. The process
// has to be the one the card shows. Zero rows give an empty array.
std::string traffic_rows(int n, const std::string& process = "curl") {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out += R"({"process":")" + process + R"(","remote_ip":"192.0.2.)" + std::to_string(i) +
           R"(","bytes_in":1024,"bytes_out":5})";
  }
  return out + "]";
}

TEST(ProcessTrafficCard, FifteenOfTwentyWithNamesAndClicks) {
  Rig rig(answering({{"GetHostTraffic", traffic_rows(20)}}));
  // Declared before the card, which is handed its address, so that the names outlive it.
  TableNamer names;
  std::vector<std::pair<QString, std::optional<QString>>> opened;
  ProcessTrafficCard card(QStringLiteral("curl"), rig.client,
                          [&](const QString& p, const std::optional<QString>& ip) { opened.emplace_back(p, ip); },
                          &names);
  EXPECT_EQ(card.headerText(), QStringLiteral("Stored traffic \u00b7 1h"));
  EXPECT_EQ(card.placeholderLabel()->text(), QStringLiteral("Loading host traffic\u2026"));
  // Twenty rows arrive and the card lists 15 of them.
  ASSERT_TRUE(testing::run_until([&] { return card.lines().size() == 15; }));
  // 1024 bytes in are "1 KB" and 5 bytes out are "5 B". The generated rows have equal traffic, so
  // index 2 holds the third row of the reply.
  EXPECT_EQ(card.lineTexts()[2], (QStringList{QStringLiteral("192.0.2.2"), QStringLiteral("\u2193 1 KB  \u2191 5 B")}));
  EXPECT_EQ(rig.requests("GetHostTraffic")[0]["params"]["process"], "curl");

  // A name that arrives later shows without a new fetch.
  names.reverse["192.0.2.2"] = "host.example";
  // Changing the table tells the card nothing; this signal makes it look the names up again. The
  // second text of the line then holds the name where the byte counts stood.
  emit names.namesChanged();
  EXPECT_EQ(card.lineTexts()[2][1], QStringLiteral("host.example"));
  EXPECT_EQ(rig.requests("GetHostTraffic").size(), 1u);

  static_cast<QPushButton*>(card.lines()[2])->click();
  card.connectionsButton()->click();
  // Both clicks use the same callback: a line passes its address, the connections button passes
  // none, meaning all of the process.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].second, QStringLiteral("192.0.2.2"));
  EXPECT_FALSE(opened[1].second.has_value());

  rig.client.setSelectedWindow(model::TimeWindow::Last7Days);
  // The header changes at once with the window, before the new rows are asked for or received.
  EXPECT_EQ(card.headerText(), QStringLiteral("Stored traffic \u00b7 7d"));
  ASSERT_TRUE(rig.await("GetHostTraffic", 2));
}

// No callback is passed, so the connections button is not created at all. The placeholder that
// said "Loading" carries the failure text.
TEST(ProcessTrafficCard, WithoutAnActionNothingIsClickableAndFailuresShow) {
  MethodScript script;
  script.answers["GetHostTraffic"] = reply_error(R"({"code":-32601,"message":"Method not found"})");
  Rig rig(std::move(script));
  ProcessTrafficCard card(QStringLiteral("curl"), rig.client);
  EXPECT_EQ(card.connectionsButton(), nullptr);
  ASSERT_TRUE(testing::run_until(
      [&] { return card.placeholderLabel()->text().startsWith(QStringLiteral("Traffic unavailable: ")); }));
}

TEST(ProcessInspector, TheFooterFollowsTheHistory) {
  Rig rig(answering({{"GetHostTraffic", traffic_rows(20, "yes")}}));
  ProcessTrafficCard* card = nullptr;
  // The footer comes from a factory that the view calls while it is being constructed, which is
  // why the pointer is already set right after. The rows are made for "yes" to match the card's
  // process.
  ProcessInspectorView view(QStringLiteral("yes"), std::nullopt, Mode::History, rig.client, [] {}, [&]() -> QWidget* {
    card = new ProcessTrafficCard(QStringLiteral("yes"), rig.client);
    return card;
  });
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(view.footer(), card);
  // The footer's card fetches by itself: its lines appear although the script holds no answer for
  // the history.
  ASSERT_TRUE(testing::run_until([&] { return card->lines().size() == 15; }));
}

}  // namespace
}  // namespace ondara::ui
