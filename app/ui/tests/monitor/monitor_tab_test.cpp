// The Monitor tab over a real client and a fake daemon: pins, the left-behind poll, one refresh
// per event-loop turn, the tiles' sort, the inspector slot and the banner's mute.

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QGraphicsEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>

#include "../shell/shell_test_support.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/monitor/monitor_overview.hpp"
#include "ondara/ui/advice/explained_advice_view.hpp"
#include "ondara/ui/inspector/process_inspector_view.hpp"
#include "ondara/ui/inspector/remedy_buttons.hpp"
#include "ondara/model/advice/advice.hpp"
#include "ondara/ui/monitor/metric_strip.hpp"
#include "ondara/ui/monitor/monitor_tab_view.hpp"
#include "ondara/ui/monitor/process_list_view.hpp"
#include "ondara/ui/monitor/process_table.hpp"
#include "ondara/ui/kit/stale_look.hpp"

namespace ondara::ui {
namespace {

using ondac::cli::testing::by_method;
using ondac::cli::testing::MethodScript;
using ondac::cli::testing::reply_result;


std::string tab_row_json(std::int32_t pid, const std::string& name, const std::string& severity = "",
                     double score = 1) {
  return R"({"sample":{"pid":)" + std::to_string(pid) + R"(,"name":")" + name +
         R"(","class":"app","cpu_time_delta":0,"disk_read_delta":0,"disk_write_delta":0,)"
         R"("net_io_delta":0,"mem_resident":0,"start_time":)" + std::to_string(pid * 10) +
         R"(,"virtual_mem":0,"thread_count":1},"score":{"total":)" + std::to_string(score) +
         R"(,"cpu_component":0,"gpu_component":0,"io_component":0,"net_component":0,"mem_component":0})" +
         (severity.empty() ? "" : R"(,"severity":)" + severity) + "}";
}

std::string tab_view_json(const std::vector<std::string>& rows) {
  std::string joined;
  for (const auto& r : rows) joined += (joined.empty() ? "" : ",") + r;
  return R"({"observed_at":1,"total":)" + std::to_string(rows.size()) + R"(,"matching":)" +
         std::to_string(rows.size()) +
         R"(,"counts":{"total":2,"normal":2,"warning":0,"critical":0,"apple":0,"third_party":2,"ad_hoc":0,)"
         R"("unsigned":0},"sums":{"disk_bytes_per_sec":0,"net_bytes_per_sec":0,"watts":0},"names":[],"rows":[)" +
         joined + R"(],"extra":[]})";
}

const std::string kCritical =
    R"({"level":"Critical","dominant":"cpu","readings":[{"resource":"cpu","value":97,"level":"Critical"}]})";

struct MonitorTabRig {
  testing::FakeDaemon daemon;
  core::DaemonClient client;
  std::unique_ptr<MonitorTabView> tab;
  double now = 1765760000;

  explicit MonitorTabRig(MethodScript script) : daemon(by_method, std::move(script)) {
    client.setSocketPath(QString::fromStdString(daemon.socket_path()));
    client.setWallClock([this] { return now; });
  }
  void open(MonitorTabParts parts = {}) {
    tab = std::make_unique<MonitorTabView>(client, std::move(parts));
    tab->resize(1280, 700);
    tab->show();
    // As the window does for its Monitor tab once linked.
    if (client.isConnected()) client.sendProcessView();
  }
  std::vector<ondac::Json> requests(const std::string& method) const {
    std::vector<ondac::Json> out;
    for (const auto& j : testing::parsed(daemon)) {
      if (j["method"] == method) out.push_back(j);
    }
    return out;
  }
  // Waits until the last SetProcessView carries these monitor pins.
  bool lastPins(const std::vector<int>& pids) {
    return testing::run_until([&] {
      const auto views = requests("SetProcessView");
      return !views.empty() && views.back()["params"]["pins"]["pids"] == ondac::Json(pids);
    });
  }
};

MethodScript view_script() {
  MethodScript s;
  s.answers["SetProcessView"] =
      reply_result(tab_view_json({tab_row_json(123, "alpha"), tab_row_json(456, "<b>beta</b>", kCritical, 5)}));
  s.answers["GetLeftBehindProcesses"] = reply_result(
      R"([{"pid":9,"start_time":1,"name":"<u>x</u>","command":"node x","agent":"claude","agent_pid":3,)"
      R"("cpu_pct_of_core":50,"footprint_bytes":100}])");
  return s;
}

TEST(MonitorTab, FirstShowClearsTheMonitorPinThenEachSelectionReplacesIt) {
  MonitorTabRig t(view_script());
  t.client.pin(core::DaemonClient::PinOwner::Monitor, {999});  // left by an earlier tab
  t.client.pin(core::DaemonClient::PinOwner::History, {}, {"zsh"});
  t.client.connect();
  t.open();
  ASSERT_TRUE(t.lastPins({}));
  const auto first = t.requests("SetProcessView").front()["params"];
  EXPECT_EQ(first["sort"]["key"], "level");
  EXPECT_EQ(first["sort"]["descending"], true);
  EXPECT_EQ(first["pins"]["names"], ondac::Json({"zsh"})) << "other owners' pins stay";
  EXPECT_EQ(t.tab->selectedProcessId(), std::nullopt);

  t.tab->selectProcess(123);
  EXPECT_TRUE(t.lastPins({123}));
  t.tab->selectProcess(456);
  EXPECT_TRUE(t.lastPins({456}));
  // 456 is among the rows: the inspector takes its 320 px beside the list.
  ASSERT_TRUE(testing::run_until([&] { return t.tab->inspector() != nullptr; }));
  t.tab->layout()->activate();
  EXPECT_EQ(t.tab->inspector()->width(), MonitorTabView::kInspectorWidth);
  auto* list = dynamic_cast<ProcessListView*>(t.tab->list());
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->compact()) << "the list turns compact beside the inspector";
  EXPECT_EQ(list->selectedProcessId(), std::optional<std::int32_t>(456));
  auto* close = t.tab->inspector()->findChild<QPushButton*>(QStringLiteral("inspectorClose"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->accessibleName(), QStringLiteral("Close inspector"));
  close->click();
  EXPECT_TRUE(t.lastPins({}));
  EXPECT_EQ(t.tab->inspector(), nullptr);
  EXPECT_EQ(t.tab->selectedProcessId(), std::nullopt);
  EXPECT_FALSE(list->compact());
  // The user's choice in the list reaches the tab; the tab's own setting of it does not echo.
  emit list->selectedProcessIdChanged(123);
  EXPECT_EQ(t.tab->selectedProcessId(), std::optional<std::int32_t>(123));
  EXPECT_TRUE(t.lastPins({123}));
  emit list->sortChanged({model::SortKey::Memory, false});
  EXPECT_EQ(t.tab->sort(), (model::ProcessSort{model::SortKey::Memory, false}));
}

TEST(MonitorTab, ASelectionAbsentFromTheRowsShowsNoInspectorButKeepsItsPin) {
  MonitorTabRig t(view_script());
  t.client.connect();
  t.open();
  ASSERT_TRUE(testing::run_until([&] { return t.client.topProcesses().size() == 2; }));
  t.tab->selectProcess(777);
  EXPECT_TRUE(t.lastPins({777}));
  t.tab->refresh();
  EXPECT_EQ(t.tab->inspector(), nullptr);
  EXPECT_EQ(t.tab->selectedProcessId(), std::optional<std::int32_t>(777));
}

TEST(MonitorTab, LeftBehindIsAskedWhileShownAndNeverAfterLeaving) {
  MonitorTabRig t(view_script());
  core::DaemonClient::PollPeriods periods;
  periods.left_behind = std::chrono::milliseconds(20);
  t.client.setPollPeriods(periods);
  t.client.connect();
  t.open();
  ASSERT_TRUE(testing::run_until([&] { return t.requests("GetLeftBehindProcesses").size() >= 3; }));
  ASSERT_TRUE(testing::run_until([&] { return !t.tab->leftBehind()->summary().isEmpty(); }));
  EXPECT_EQ(t.tab->leftBehind()->summary(), QStringLiteral("1 process left behind by an AI agent"));
  EXPECT_FALSE(t.tab->leftBehind()->expanded()) << "the group starts collapsed";
  EXPECT_TRUE(t.tab->leftBehind()->rowTexts().empty()) << "rows are built only while open";
  t.tab->leftBehind()->setExpanded(true);
  ASSERT_EQ(t.tab->leftBehind()->rowTexts().size(), 1u);
  EXPECT_TRUE(t.tab->leftBehind()->rowTexts()[0].startsWith(QStringLiteral("<u>x</u> (pid 9)")));

  t.tab.reset();  // leaving the tab
  EXPECT_TRUE(t.client.leftBehind().empty());
  const auto asked = t.requests("GetLeftBehindProcesses").size();
  // Ten poll periods later nothing more went out.
  bool waited = false;
  QTimer::singleShot(200, [&] { waited = true; });
  ASSERT_TRUE(testing::run_until([&] { return waited; }));
  EXPECT_EQ(t.requests("GetLeftBehindProcesses").size(), asked);

  // A new tab starts collapsed whatever the last one was.
  t.open();
  ASSERT_TRUE(testing::run_until([&] { return !t.tab->leftBehind()->summary().isEmpty(); }));
  EXPECT_FALSE(t.tab->leftBehind()->expanded());
}

TEST(MonitorTab, ManyChangesInOneTurnRefreshOnceAndTheStripTicksOnItsOwn) {
  MonitorTabRig t({});
  t.open();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  const int before = t.tab->refreshes();
  for (int i = 0; i < 5; ++i) emit t.client.changed();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(t.tab->refreshes(), before + 1);

  const int refreshes = t.tab->refreshes();
  const int builds = t.tab->stripBuilds();
  t.tab->setStripPeriod(std::chrono::milliseconds(10));
  ASSERT_TRUE(testing::run_until([&] { return t.tab->stripBuilds() >= builds + 3; }));
  EXPECT_EQ(t.tab->refreshes(), refreshes) << "a tick rebuilds only the strip";
}

TEST(MonitorTab, TilesSortDescendingAndTheListSendsTheSort) {
  MonitorTabRig t(view_script());
  t.client.connect();
  t.open();
  ASSERT_TRUE(testing::run_until([&] { return !t.requests("SetProcessView").empty(); }));
  auto* strip = t.tab->strip();
  ASSERT_EQ(strip->tiles().size(), 6u);
  strip->tiles()[4]->click();  // Network
  EXPECT_EQ(t.tab->sort(), (model::ProcessSort{model::SortKey::Net, true}));
  ASSERT_TRUE(testing::run_until([&] {
    const auto v = t.requests("SetProcessView");
    return v.back()["params"]["sort"] == ondac::Json::parse(R"({"key":"network","descending":true})");
  }));
  strip->tiles()[0]->click();  // Load sorts by CPU
  EXPECT_EQ(t.tab->sort(), (model::ProcessSort{model::SortKey::Cpu, true}));
  // A second click of the same tile leaves the sort as it is, and the list's own choice holds.
  strip->tiles()[1]->click();
  EXPECT_EQ(t.tab->sort(), (model::ProcessSort{model::SortKey::Cpu, true}));
  t.tab->chooseSort({model::SortKey::Cpu, false});
  strip->tiles()[1]->click();
  EXPECT_EQ(t.tab->sort(), (model::ProcessSort{model::SortKey::Cpu, true}));
  // Space acts on a focused tile.
  EXPECT_EQ(strip->tiles()[5]->focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(strip->tiles()[5]->accessibleName(), QStringLiteral("Energy: \u2014, sum of process counters"));
}

TEST(MonitorTab, TheOverviewHoldsOnlyTheStripWhenNothingNeedsSaying) {
  MonitorTabRig t({});
  t.client.connect();
  ASSERT_TRUE(testing::run_until([&] { return t.client.isConnected(); }));
  t.open();
  EXPECT_TRUE(t.tab->banner()->isHidden());
  EXPECT_TRUE(t.tab->raisedThresholds()->isHidden());
  EXPECT_TRUE(t.tab->networkHealth()->isHidden());
  EXPECT_TRUE(t.tab->leftBehind()->isHidden());
  EXPECT_FALSE(t.tab->strip()->isHidden());
  // The strip's placeholders before any data.
  const auto& tiles = t.tab->strip()->tiles();
  EXPECT_EQ(tiles[0]->tile().value, "\u2014");
  EXPECT_EQ(tiles[0]->tile().detail, "load average");
  EXPECT_EQ(tiles[1]->tile().detail, "waiting for data");
  EXPECT_EQ(tiles[2]->tile().detail, "swap: measuring");
  for (auto* tile : tiles) EXPECT_EQ(tile->tile().level, model::Level::Normal);
  auto* list = dynamic_cast<ProcessListView*>(t.tab->list());
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(list->emptyState()->isHidden());
  EXPECT_FALSE(list->compact());
}

// A settled critical CPU and a critical process: the banner, its mute, and the mute's limits.
struct Critical : MonitorTabRig {
  Critical() : MonitorTabRig(view_script()) {
    QSettings().remove(QString::fromLatin1(model::AttentionBanner::kMutedUntilKey));
    client.connect();
    open();
    testing::run_until([&] { return client.topProcesses().size() == 2; });
    const double base = now;
    hold(base - 61);
    hold(base);
  }
  void hold(double at) {
    now = at;
    model::SystemState state;
    state.total_ram = 16ull << 30;
    state.available_ram = 8ull << 30;
    state.logical_cores = 8;
    state.timestamp = std::uint64_t(at);
    model::CpuBreakdown cpu;
    cpu.observed_at = std::uint64_t(at);
    cpu.interval_secs = 5;
    cpu.cores = 8;
    cpu.busy_cores = 7.9;
    client.setSystemState(state);
    client.setCpuBreakdown(cpu);
    tab->refresh();
  }
};

TEST(AttentionBannerShown, SettledCriticalNamesItAndIgnoreHidesItForAnHourOnly) {
  Critical t;
  auto* banner = t.tab->banner();
  ASSERT_FALSE(banner->isHidden());
  EXPECT_EQ(banner->headline(), QStringLiteral("CPU critical \u00b7 1 process critical"));
  EXPECT_TRUE(banner->detail().contains(QStringLiteral("<b>beta</b>: cpu")));
  auto* detail = banner->findChild<QLabel*>(QStringLiteral("bannerDetail"));
  EXPECT_EQ(detail->textFormat(), Qt::PlainText);
  EXPECT_EQ(t.tab->strip()->tiles()[1]->tile().level, model::Level::Critical);

  // "Why?" opens a 300 px pop-up about the first flagged process.
  banner->findChild<QPushButton*>(QStringLiteral("bannerWhy"))->click();
  ASSERT_NE(banner->whyPopup(), nullptr);
  EXPECT_EQ(banner->whyPopup()->width(), 300);
  EXPECT_TRUE(banner->whyPopup()->windowFlags().testFlag(Qt::Popup));
  // The advice, with no Explain button: there is no language model on this system.
  auto* advice = banner->whyPopup()->findChild<ExplainedAdviceView*>(QStringLiteral("bannerAdvice"));
  ASSERT_NE(advice, nullptr);
  EXPECT_EQ(advice->explainButton(), nullptr);
  EXPECT_FALSE(advice->meaningLabel()->text().isEmpty());
  banner->whyPopup()->close();

  const double muted_at = t.now;
  banner->findChild<QPushButton*>(QStringLiteral("bannerIgnore"))->click();
  EXPECT_TRUE(banner->isHidden());
  EXPECT_DOUBLE_EQ(QSettings().value(QString::fromLatin1(model::AttentionBanner::kMutedUntilKey)).toDouble(),
                   muted_at + 3600);
  t.hold(muted_at + 3600);
  EXPECT_TRUE(banner->isHidden());
  t.hold(muted_at + 3601);
  EXPECT_FALSE(banner->isHidden());
}

// The rig's rows with "alpha" critical too, just below "<b>beta</b>".
std::vector<model::ScoredProcess> two_flagged(std::vector<model::ScoredProcess> rows) {
  const auto beta = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.severity.has_value(); });
  for (auto& r : rows) {
    if (r.sample.name == "alpha" && beta != rows.end()) {
      r.severity = beta->severity;
      r.score.total = 4;
    }
  }
  return rows;
}

// Where the tiles, the list's filter bar and its table stand in the tab.
std::vector<int> places_below_the_banner(MonitorTabView& tab) {
  tab.layout()->activate();
  QCoreApplication::processEvents();
  auto* list = dynamic_cast<ProcessListView*>(tab.list());
  return {tab.strip()->mapTo(&tab, QPoint(0, 0)).y(), list->mapTo(&tab, QPoint(0, 0)).y(),
          list->table()->mapTo(&tab, QPoint(0, 0)).y()};
}

// The banner stands in a row of its own height: whether it comes, says something else, is
// ignored or goes, what lies under the pointer below it stays where it was. Once up it stays for
// its least time, so that it does not blink.
TEST(AttentionBannerShown, WhatLiesBelowTheBannerNeverMoves) {
  Critical t;
  auto* banner = t.tab->banner();
  ASSERT_FALSE(banner->isHidden());
  const auto shown = places_below_the_banner(*t.tab);
  EXPECT_TRUE(t.tab->quietLine()->isHidden());
  EXPECT_EQ(banner->height(), t.tab->attentionRow()->height()) << "the banner fills its row";

  banner->findChild<QPushButton*>(QStringLiteral("bannerIgnore"))->click();
  ASSERT_TRUE(banner->isHidden());
  EXPECT_EQ(places_below_the_banner(*t.tab), shown) << "ignored";
  EXPECT_FALSE(t.tab->quietLine()->isHidden());
  EXPECT_EQ(t.tab->quietLine()->text(), QStringLiteral("Attention ignored for 60 more min"));

  QSettings().remove(QString::fromLatin1(model::AttentionBanner::kMutedUntilKey));
  banner->reloadMute();
  t.tab->refresh();
  ASSERT_FALSE(banner->isHidden());
  EXPECT_EQ(places_below_the_banner(*t.tab), shown) << "back";

  // Two flagged processes: a longer detail.
  const auto rows = t.client.topProcesses();
  t.client.setTopProcesses(two_flagged(rows));
  t.tab->refresh();
  EXPECT_TRUE(banner->headline().contains(QStringLiteral("2 processes"))) << banner->headline().toStdString();
  EXPECT_EQ(places_below_the_banner(*t.tab), shown) << "changed";

  // Nothing wrong any more from the next second on; the calm must hold a minute to be shown.
  const double base = t.now;
  t.client.setTopProcesses({rows.front().sample.name == "alpha" ? rows.front() : rows.back()});
  const auto calm = [&](double at) {
    t.now = at;
    model::SystemState state;
    state.total_ram = 16ull << 30;
    state.available_ram = 8ull << 30;
    state.logical_cores = 8;
    state.timestamp = std::uint64_t(at);
    t.client.setSystemState(state);
    model::CpuBreakdown idle;
    idle.observed_at = std::uint64_t(at);
    idle.interval_secs = 5;
    idle.cores = 8;
    idle.busy_cores = 0.2;
    t.client.setCpuBreakdown(idle);
    t.tab->refresh();
  };
  calm(base + 1);
  calm(base + 30);
  EXPECT_FALSE(banner->isHidden());
  // Up again seven seconds before the calm is shown: it holds for its least time, then goes.
  banner->findChild<QPushButton*>(QStringLiteral("bannerIgnore"))->click();
  QSettings().remove(QString::fromLatin1(model::AttentionBanner::kMutedUntilKey));
  banner->reloadMute();
  calm(base + 55);
  ASSERT_FALSE(banner->isHidden());
  calm(base + 62);
  ASSERT_EQ(t.client.health(t.now).worst, model::Level::Normal);
  EXPECT_FALSE(banner->isHidden()) << "within its least time";
  calm(base + 55 + model::AttentionBanner::kLeastShownSeconds);
  EXPECT_TRUE(banner->isHidden());
  EXPECT_FALSE(t.tab->quietLine()->isHidden());
  EXPECT_EQ(t.tab->quietLine()->text(), QStringLiteral("Nothing needs attention now"));
  EXPECT_EQ(places_below_the_banner(*t.tab), shown) << "gone";
}

// While the daemon is down the tiles and rows keep their last values, dimmed, and the banner's row
// says since when; once data returns they are drawn as usual again.
TEST(MonitorTab, TheLastReadingsShowAsStaleWhileTheDaemonIsDown) {
  Critical t;
  auto* list = t.tab->list();
  EXPECT_FALSE(shown_stale(*t.tab->strip()));
  EXPECT_FALSE(shown_stale(*list));
  const double last = t.now;
  t.client.disconnect();
  ASSERT_FALSE(t.client.isConnected());
  t.now = last + 125;
  t.tab->refresh();
  EXPECT_TRUE(shown_stale(*t.tab->strip()));
  EXPECT_TRUE(shown_stale(*list));
  EXPECT_TRUE(t.tab->banner()->isHidden()) << "no attention drawn from old readings";
  ASSERT_FALSE(t.tab->quietLine()->isHidden());
  const QString at = QDateTime::fromMSecsSinceEpoch(qint64(last * 1000)).toString(QStringLiteral("HH:mm:ss"));
  EXPECT_EQ(t.tab->quietLine()->text(),
            QStringLiteral("Daemon offline \u00b7 last update at ") + at + QStringLiteral(", 2 min ago"));
  EXPECT_EQ(t.tab->strip()->tiles()[1]->tile().value.empty(), false) << "the last values stay";
  EXPECT_EQ(t.tab->strip()->tiles()[1]->tile().detail, "daemon offline") << "not waiting: offline";

  // Linked again: the offline frame stays until the new link's list and system state are both in,
  // then they are shown together.
  t.client.connect();
  ASSERT_TRUE(testing::run_until([&] { return t.client.isConnected(); }));
  t.client.sendProcessView();
  ASSERT_TRUE(testing::run_until([&] { return t.requests("SetProcessView").size() >= 2; }));
  t.tab->refresh();
  EXPECT_TRUE(shown_stale(*t.tab->strip()));
  EXPECT_TRUE(shown_stale(*list));
  EXPECT_TRUE(t.tab->banner()->isHidden());
  EXPECT_EQ(t.tab->quietLine()->text(), QStringLiteral("Daemon connected \u00b7 waiting for its first readings"))
      << "no longer offline";
  t.daemon.push(R"({"jsonrpc":"2.0","method":"SystemStateUpdate","params":{"total_ram":16,"available_ram":8,)"
                R"("swap_used":0,"swap_total":0,"load_avg":[],"thermal_state":"Nominal","timestamp":)" +
                std::to_string(std::uint64_t(t.now)) + "}}\n");
  ASSERT_TRUE(testing::run_until([&] { return t.client.readingsCurrent(); }));
  t.tab->refresh();
  EXPECT_FALSE(shown_stale(*t.tab->strip()));
  EXPECT_FALSE(shown_stale(*list));
}

// What the window shows of a view that went stale while on screen: the same picture as one drawn
// afresh in that state, the rows and filter bar once and dimmed (an opacity effect left them drawn
// twice, from a picture of them taken before).
TEST(MonitorTab, AViewThatWentStaleOnScreenLooksAsOneDrawnAfresh) {
  Critical t;
  const auto on_screen = [&] {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    return t.tab->screen()->grabWindow(t.tab->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  const QImage live = on_screen();
  t.client.disconnect();
  t.now += 125;
  t.tab->refresh();
  const QImage stale = on_screen();
  const QImage fresh = t.tab->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(stale.size(), fresh.size());
  EXPECT_TRUE(stale == fresh) << "the window keeps an old picture of the dimmed parts";
  EXPECT_EQ(t.tab->findChildren<QGraphicsEffect*>().size(), 0);

  // The rows are there, dimmed: lighter on the light look than when live, but not blank.
  auto* list = t.tab->list();
  const QRect rows(list->mapTo(t.tab.get(), QPoint(0, 0)), list->size());
  const auto darkest = [&](const QImage& image) {
    int least = 255;
    for (int y = rows.top(); y <= rows.bottom(); ++y) {
      for (int x = rows.left(); x <= rows.right(); ++x) least = std::min(least, qGray(image.pixel(x, y)));
    }
    return least;
  };
  EXPECT_LT(darkest(live), 60);
  EXPECT_GT(darkest(stale), darkest(live) + 60);
  EXPECT_LT(darkest(stale), 200);
  // The veil lets the pointer through to the rows under it.
  const QPoint in_rows = rows.center();
  EXPECT_TRUE(t.tab->childAt(in_rows) == nullptr || list->isAncestorOf(t.tab->childAt(in_rows)));
}

// "Why?" explains every process the banner counts, not only the first.
TEST(AttentionBannerShown, WhyExplainsEveryFlaggedProcess) {
  Critical t;
  t.client.setTopProcesses(two_flagged(t.client.topProcesses()));
  t.tab->refresh();
  auto* banner = t.tab->banner();
  banner->findChild<QPushButton*>(QStringLiteral("bannerWhy"))->click();
  ASSERT_NE(banner->whyPopup(), nullptr);
  QStringList names;
  for (auto* name : banner->whyPopup()->findChildren<QLabel*>(QStringLiteral("bannerWhyName"))) names << name->text();
  EXPECT_EQ(names, (QStringList{QStringLiteral("<b>beta</b>"), QStringLiteral("alpha")}));
  EXPECT_EQ(banner->whyPopup()->findChildren<ExplainedAdviceView*>(QStringLiteral("bannerAdvice")).size(), 2);
  banner->whyPopup()->close();
}

// At the least window size (860 wide: the tab gets 675), a detail over two lines and remedies the
// daemon would refuse (greyed, with the reason under them): every button stands whole inside the
// banner, as high as it asks to be, and the reason line too. The detail names each process once.
TEST(AttentionBannerShown, ButtonsStayWholeUnderATwoLineDetailAtTheLeastWindowSize) {
  // No rows from the daemon: the rows are the test's own.
  MethodScript script;
  script.answers["GetActionSettings"] = reply_result(
      R"({"settings":{"background":{"enabled":true,"cli":false},"terminate":{"enabled":true,"cli":false},)"
      R"("pause":{"enabled":true,"cli":false},"stop_backup":{"enabled":true,"cli":false},)"
      R"("purge":{"enabled":true,"cli":false}},"caller":"app"})");
  MonitorTabRig t(std::move(script));
  QSettings().remove(QString::fromLatin1(model::AttentionBanner::kMutedUntilKey));
  t.client.connect();
  ASSERT_TRUE(testing::run_until([&] { return t.client.isConnected(); }));
  t.client.fetchActionSettings();
  ASSERT_TRUE(testing::run_until([&] { return t.client.remedySettings().has_value(); }));
  t.client.setCallerUid(1000);
  t.client.setLoginUidMin(1000);
  MonitorTabParts parts;
  parts.remedies = [&t](const model::ScoredProcess& p) -> QWidget* {
    return new RemedyButtons(p, model::Advice::for_process(p), ProcessActions::forApp(t.client));
  };
  t.open(std::move(parts));
  t.tab->resize(675, 560);

  const auto flagged = [](std::int32_t pid, const std::string& name, std::uint8_t score, const char* resource,
                          double value) {
    model::ScoredProcess p;
    p.sample.pid = pid;
    p.sample.name = name;
    p.sample.start_time = 10;
    p.sample.identity = model::CodeIdentity{0u, std::nullopt, std::nullopt};  // root's: refused
    p.score.total = score;
    p.severity = model::ProcessSeverity{model::Level::Critical, resource, {{resource, value, model::Level::Critical}}};
    return p;
  };
  // The second name as a build names it, and as a 200-character executable name would.
  const std::string long_name = "n" + std::string(198, 'i') + "a";
  double start = t.now;
  for (const std::string& second : {std::string("ninja"), long_name}) {
    SCOPED_TRACE(second.substr(0, 8));
    start += 200;
    const auto hold = [&](double at) {
      t.now = at;
      model::SystemState state;
      state.total_ram = 16ull << 30;
      state.available_ram = 8ull << 30;
      state.logical_cores = 8;
      state.timestamp = std::uint64_t(at);
      model::CpuBreakdown cpu;
      cpu.observed_at = std::uint64_t(at);
      cpu.interval_secs = 5;
      cpu.cores = 8;
      cpu.busy_cores = 7.9;
      cpu.apps = {{"cc1plus", 5.1, 7}, {second, 1.2, 1}};
      t.client.setSystemState(state);
      t.client.setCpuBreakdown(cpu);
      t.client.setTopProcesses({flagged(41, "cc1plus", 60, "cpu", 100), flagged(42, second, 50, "disk", 42.8e6)});
      t.tab->refresh();
    };
    hold(start - 61);
    hold(start);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    t.tab->layout()->activate();

    auto* banner = t.tab->banner();
    ASSERT_FALSE(banner->isHidden());
    EXPECT_LE(banner->width(), 675 - 32) << "a long name widens the banner";
    EXPECT_LE(t.tab->minimumSizeHint().width(), 675);
    auto* detail = banner->findChild<QLabel*>(QStringLiteral("bannerDetail"));
    ASSERT_NE(detail, nullptr);
    const int line = QFontMetrics(detail->font()).lineSpacing();
    EXPECT_GT(detail->heightForWidth(detail->width()), line + 2) << "the detail wraps onto a second line";
    EXPECT_LE(detail->heightForWidth(detail->width()), detail->maximumHeight()) << "more than two lines";
    for (const std::string& name : {std::string("cc1plus"), second}) {
      EXPECT_EQ(banner->detail().count(QString::fromStdString(name)), 1) << banner->detail().toStdString();
    }

    auto* remedies = banner->findChild<RemedyButtons*>();
    ASSERT_NE(remedies, nullptr);
    EXPECT_EQ(remedies->refusal(), "owned by root");
    const QRect inside = banner->rect();
    const auto buttons = banner->findChildren<QPushButton*>();
    ASSERT_GE(buttons.size(), 5);  // Slow down, Force quit, Pause, Why?, Ignore 1 h
    for (auto* button : buttons) {
      if (button->isHidden()) continue;
      const QRect at(button->mapTo(banner, QPoint(0, 0)), button->size());
      EXPECT_TRUE(inside.contains(at)) << button->text().toStdString();
      EXPECT_GE(button->height(), button->sizeHint().height()) << button->text().toStdString();
    }
    auto* note = remedies->findChild<QLabel*>(QStringLiteral("remedyRefused"));
    ASSERT_NE(note, nullptr);
    ASSERT_FALSE(note->isHidden());
    const QRect note_at(note->mapTo(banner, QPoint(0, 0)), note->size());
    EXPECT_TRUE(inside.contains(note_at));
    EXPECT_GE(note->height(), note->sizeHint().height());
    // No two of them overlap: the note lies under the buttons.
    for (auto* button : remedies->findChildren<QPushButton*>()) {
      EXPECT_LE(button->mapTo(banner, QPoint(0, button->height())).y(), note_at.top()) << button->text().toStdString();
    }
  }
}

// After an action on a process with a 200-character name, the result line ("Slowed down <name>")
// and the reason the buttons are greyed stand under the buttons, whole, at every window width from
// the least to a wide screen: the row's height counts them as they wrap there, and a result that
// would take more than two lines is cut to two, its whole text in the tool-tip.
TEST(AttentionBannerShown, TheResultAndReasonLinesFitUnderTheButtonsAtEveryWidth) {
  MethodScript script;
  script.answers["GetActionSettings"] = reply_result(
      R"({"settings":{"background":{"enabled":true,"cli":false},"terminate":{"enabled":true,"cli":false},)"
      R"("pause":{"enabled":true,"cli":false},"stop_backup":{"enabled":true,"cli":false},)"
      R"("purge":{"enabled":true,"cli":false}},"caller":"app"})");
  MonitorTabRig t(std::move(script));
  QSettings().remove(QString::fromLatin1(model::AttentionBanner::kMutedUntilKey));
  t.client.connect();
  ASSERT_TRUE(testing::run_until([&] { return t.client.isConnected(); }));
  t.client.fetchActionSettings();
  ASSERT_TRUE(testing::run_until([&] { return t.client.remedySettings().has_value(); }));
  t.client.setCallerUid(1000);
  t.client.setLoginUidMin(1000);
  MonitorTabParts parts;
  parts.remedies = [&t](const model::ScoredProcess& p) -> QWidget* {
    return new RemedyButtons(p, model::Advice::for_process(p), ProcessActions::forApp(t.client));
  };
  t.open(std::move(parts));

  // A name of narrow letters fits one line at a wide window; one of wide letters is cut at every
  // width.
  for (const char letter : {'i', 'W'}) {
    const std::string long_name = "n" + std::string(198, letter) + "a";
    SCOPED_TRACE(letter);
    model::ScoredProcess p;
    p.sample.pid = 42;
    p.sample.name = long_name;
    p.sample.start_time = 10;
    p.sample.identity =
        model::CodeIdentity{0u, std::nullopt, std::nullopt};  // root's: greyed, with the reason
    p.score.total = 60;
    p.severity = model::ProcessSeverity{
        model::Level::Critical, "cpu", {{"cpu", 100, model::Level::Critical}}};
    const auto hold = [&](double at) {
      t.now = at;
      model::SystemState state;
      state.total_ram = 16ull << 30;
      state.available_ram = 8ull << 30;
      state.logical_cores = 8;
      state.timestamp = std::uint64_t(at);
      model::CpuBreakdown cpu;  // the machine busy: a critical CPU condition puts the banner up
      cpu.observed_at = std::uint64_t(at);
      cpu.interval_secs = 5;
      cpu.cores = 8;
      cpu.busy_cores = 7.9;
      cpu.apps = {{long_name, 7.1, 1}};
      t.client.setSystemState(state);
      t.client.setCpuBreakdown(cpu);
      t.client.setTopProcesses({p});
      t.tab->refresh();
    };
    hold(t.now + 200);
    hold(t.now + 61);
    const QString result = QStringLiteral("Slowed down ") + QString::fromStdString(long_name);
    t.client.setLastActionResult(result, model::ActionTarget{42, 10});

    // The tab gets the window's width less the sidebar's 185.
    for (const int window : {860, 900, 960, 1024, 1120, 1200, 1280, 1366, 1440, 1600, 1680, 1920}) {
      SCOPED_TRACE(window);
      const int width = window - 185;
      t.tab->resize(width, 700);
      for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
      t.tab->layout()->activate();
      auto* banner = t.tab->banner();
      ASSERT_FALSE(banner->isHidden());
      EXPECT_LE(t.tab->minimumSizeHint().width(), width) << "a long name widens the tab";
      EXPECT_LE(banner->width(), width - 32);
      const QRect inside = banner->rect();
      const auto at = [banner](QWidget* w) {
        return QRect(w->mapTo(banner, QPoint(0, 0)), w->size());
      };

      auto* remedies = banner->findChild<RemedyButtons*>();
      ASSERT_NE(remedies, nullptr);
      int buttons_bottom = 0;
      for (auto* button : banner->findChildren<QPushButton*>()) {
        if (button->isHidden()) continue;
        EXPECT_TRUE(inside.contains(at(button))) << button->text().toStdString();
        EXPECT_GE(button->height(), button->sizeHint().height()) << button->text().toStdString();
        EXPECT_GE(button->width(), button->minimumSizeHint().width())
            << button->text().toStdString();
        if (remedies->isAncestorOf(button))
          buttons_bottom = std::max(buttons_bottom, at(button).bottom());
      }
      auto* line = remedies->findChild<QLabel*>(QStringLiteral("remedyResult"));
      auto* reason = remedies->findChild<QLabel*>(QStringLiteral("remedyRefused"));
      ASSERT_NE(line, nullptr);
      ASSERT_NE(reason, nullptr);
      ASSERT_FALSE(line->isHidden());
      ASSERT_FALSE(reason->isHidden());
      // The result: two lines at most, each as wide as the banner allows, all of them drawn.
      const QStringList shown = line->text().split(QLatin1Char('\n'));
      EXPECT_LE(shown.size(), 2);
      EXPECT_TRUE(shown.front().startsWith(QStringLiteral("Slowed down")))
          << shown.front().toStdString();
      for (const auto& text : shown)
        EXPECT_LE(line->fontMetrics().horizontalAdvance(text), line->width());
      EXPECT_GE(line->height(), line->heightForWidth(line->width()));
      EXPECT_TRUE(inside.contains(at(line)));
      EXPECT_GT(at(line).top(), buttons_bottom) << "the result is drawn over the buttons";
      if (line->text().replace(QLatin1Char('\n'), QLatin1Char(' ')) != result) {
        EXPECT_TRUE(line->text().endsWith(QChar(0x2026)));
        EXPECT_TRUE(line->toolTip().contains(result)) << "the whole result in the tool-tip";
      }
      // The reason under it, whole.
      EXPECT_TRUE(inside.contains(at(reason)));
      EXPECT_GE(reason->height(), reason->sizeHint().height());
      EXPECT_GT(at(reason).top(), at(line).bottom());
    }
  }
}

TEST(AttentionBannerShown, AMuteThatCannotHoldIsClearedAndUnreadableOnesCountAsNone) {
  Critical t;
  const QString key = QString::fromLatin1(model::AttentionBanner::kMutedUntilKey);
  const QVariant cases[] = {QVariant(t.now + 10 * 3600), QVariant(QStringLiteral("soon")),
                            QVariant(std::nan("")), QVariant(-5.0)};
  for (const auto& value : cases) {
    QSettings().setValue(key, value);
    t.tab->banner()->reloadMute();
    t.tab->refresh();
    EXPECT_FALSE(t.tab->banner()->isHidden()) << value.toString().toStdString();
  }
  QSettings().setValue(key, t.now + 10 * 3600);
  t.tab->banner()->reloadMute();
  t.tab->refresh();
  EXPECT_FALSE(QSettings().contains(key)) << "a mute beyond an hour ahead is cleared";
}

TEST(AttentionBannerShown, TheMuteIsReadOnceAndAgainOnlyWhenTheSettingsChange) {
  Critical t;
  auto* banner = t.tab->banner();
  const QString key = QString::fromLatin1(model::AttentionBanner::kMutedUntilKey);
  ASSERT_FALSE(banner->isHidden());
  const int first = banner->muteReads();
  EXPECT_LE(first, 1);
  // Every refresh of the tab asks for the mute: the settings are not read again meanwhile.
  for (int i = 0; i < 5; ++i) t.tab->refresh();
  EXPECT_EQ(banner->muteReads(), 1);
  // "Ignore 1 h" holds at once, and so does its end.
  banner->findChild<QPushButton*>(QStringLiteral("bannerIgnore"))->click();
  const double muted_at = t.now;
  EXPECT_DOUBLE_EQ(banner->mutedUntil(), muted_at + 3600);
  t.tab->refresh();
  EXPECT_TRUE(banner->isHidden());
  // Another process lifted the mute and said so.
  QSettings().remove(key);
  banner->reloadMute();
  t.tab->refresh();
  EXPECT_FALSE(banner->isHidden());
  EXPECT_EQ(banner->mutedUntil(), 0);
  const int reads = banner->muteReads();
  for (int i = 0; i < 5; ++i) t.tab->refresh();
  EXPECT_EQ(banner->muteReads(), reads);
}

TEST(MonitorTab, TheAppsTabKeepsOneProcessInspectorAcrossSelections) {
  MonitorTabRig t(view_script());
  t.client.connect();
  std::unique_ptr<QWidget> widget(make_monitor_tab(t.client));
  auto* tab = static_cast<MonitorTabView*>(widget.get());
  tab->resize(1280, 700);
  tab->show();
  if (t.client.isConnected()) t.client.sendProcessView();
  tab->selectProcess(123);
  ASSERT_TRUE(testing::run_until([&] { return tab->inspector() != nullptr; }));
  auto* inspector = qobject_cast<ProcessInspectorView*>(tab->inspector());
  ASSERT_NE(inspector, nullptr) << "the real inspector, not a stand-in";
  EXPECT_EQ(inspector->name(), QStringLiteral("alpha"));
  inspector->chooseMode(ProcessInspectorView::Mode::History);

  tab->selectProcess(456);
  ASSERT_TRUE(testing::run_until([&] { return inspector->name() == QStringLiteral("<b>beta</b>"); }));
  EXPECT_EQ(tab->inspector(), inspector) << "another selection refreshes the same panel";
  EXPECT_EQ(inspector->mode(), ProcessInspectorView::Mode::History) << "and its mode stays";
}


}  // namespace
}  // namespace ondara::ui
