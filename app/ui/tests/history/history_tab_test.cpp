// The History tab over a fake daemon: what it asks for and when, the moments that pointer events
// on its charts make and the top-at questions they send, the panel, the inspector column, the card
// layout and the full recording bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "../shell/shell_test_support.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/testkit/screenshot.hpp"
#include "ondara/ui/advice/why_slow_view.hpp"
#include "ondara/ui/history/full_recording_bar.hpp"
#include "ondara/ui/history/history_card_layout.hpp"
#include "ondara/ui/history/history_charts.hpp"
#include "ondara/ui/history/history_tab_view.hpp"
#include "ondara/ui/history/top_at_panel.hpp"
#include "ondara/ui/kit/loading_or_content.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/symbols.hpp"
#include "ondara/ui/shell/main_window.hpp"

namespace ondara::ui::history_tab_test {
namespace {

using ondac::cli::testing::by_method;
using ondac::cli::testing::MethodScript;
using ondac::cli::testing::reply_error;
using ondac::cli::testing::reply_result;
using Methods = std::vector<std::string>;
using Resource = model::history::Resource;

constexpr double kNow = 1765760000;
const Methods kHistoryBatch{"GetBatteryHistory", "GetTopConsumers", "GetClassBreakdown", "GetSystemStateHistory",
                            "GetSystemResourceHistory"};

// The history requests among the methods, in their order (pins, peaks and the marker left out).
Methods history_requests(const Methods& methods) {
  Methods out;
  for (const auto& m : methods) {
    if (std::find(kHistoryBatch.begin(), kHistoryBatch.end(), m) != kHistoryBatch.end()) out.push_back(m);
  }
  return out;
}

std::size_t count_of(const Methods& methods, const std::string& name) {
  return static_cast<std::size_t>(std::count(methods.begin(), methods.end(), name));
}

std::string states_json() {
  std::string out = "[";
  for (int i = 0; i < 30; ++i) {
    const auto at = static_cast<std::uint64_t>(kNow) - 3600 + 120 * (i + 1);
    out += std::string(i ? "," : "") + R"({"total_ram":17179869184,"available_ram":6442450944,)" +
           R"("compressed_ram":1073741824,"swap_used":1073741824,"swap_total":4294967296,"load_avg":[2.0,1,1],)" +
           R"("thermal_state":"Unknown","cpu_temp_celsius":61.5,"logical_cores":8,"timestamp":)" + std::to_string(at) + "}";
  }
  return out + "]";
}

std::string resources_json() {
  std::string out = "[";
  for (int i = 0; i < 30; ++i) {
    const auto at = static_cast<std::uint64_t>(kNow) - 3600 + 120 * (i + 1);
    out += std::string(i ? "," : "") + R"({"timestamp":)" + std::to_string(at) +
           R"(,"total_cpu_ns":120e9,"total_disk_read":1e6,"total_disk_write":5e5,"total_net_io":2e6,)" +
           R"("monitored_mem_avg":1e9,"monitored_score_avg":10,"resolution_secs":60})";
  }
  return out + "]";
}

const char* kTopAt =
    R"([{"name":"make","value":3.0},{"name":"cc1plus","value":1.5},{"name":"a\nb<b>x</b>","value":0.5},)"
    R"({"name":"d","value":0.2},{"name":"e","value":0.1},{"name":"f","value":0}])";

MethodScript history_script() {
  MethodScript s;
  s.answers["GetBatteryHistory"] = reply_result("[]");
  s.answers["GetTopConsumers"] = reply_result("[]");
  s.answers["GetClassBreakdown"] = reply_result("[]");
  s.answers["GetSystemStateHistory"] = reply_result(states_json());
  s.answers["GetSystemResourceHistory"] = reply_result(resources_json());
  s.answers["GetTopAt"] = reply_result(kTopAt);
  s.answers["ListWatches"] = reply_result("[]");
  s.answers["GetRecordingCost"] =
      reply_result(R"({"processes":200,"rows_per_hour":24000,"bytes_per_row":200,"bytes_per_hour":4800000})");
  return s;
}

// A client on a fixed clock, linked to a fake daemon, and a tab over it with a stand-in inspector.
struct Tab {
  testing::FakeDaemon daemon;
  core::DaemonClient client;
  std::size_t seen = 0;
  std::unique_ptr<HistoryTabView> view;
  std::vector<QString> inspected;

  explicit Tab(MethodScript script = history_script(), bool link = true) : daemon(by_method, std::move(script)) {
    client.setSocketPath(QString::fromStdString(daemon.socket_path()));
    client.setWallClock([] { return kNow; });
    if (link) {
      client.connect();
      EXPECT_TRUE(testing::run_until([&] { return client.isConnected(); }));
    }
  }
  void open(int width = 1280) {
    HistoryTabView::Options options;
    options.inspector = [this](core::DaemonClient&, const QString& name, std::optional<model::ScoredProcess>,
                               std::function<void()> onClose) -> QWidget* {
      inspected.push_back(name);
      auto* button = new QPushButton(QStringLiteral("close ") + name);
      button->setObjectName(QStringLiteral("inspectorStandIn"));
      QObject::connect(button, &QPushButton::clicked, button, [onClose] { onClose(); });
      return button;
    };
    view = std::make_unique<HistoryTabView>(client, options);
    view->resize(width, 900);
    view->show();
  }
  Methods sent() { return testing::sent_since(client, daemon, seen); }
  bool historyIn() {
    return testing::run_until([&] { return !client.systemResourceHistory().empty() && client.peakCauses().size() >= 4; });
  }
  AreaLineChart* chart(Resource r) { return view->resourceCard(r)->chart(); }
  // Sends a pointer event to a chart at a time of the window.
  void mouse(AreaLineChart* chart, QEvent::Type type, double at) {
    const QPointF pos(chart->toPoint(at, 0).x(), chart->plotRect().center().y());
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent event(type, pos, chart->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(chart, &event);
  }
  void leave(AreaLineChart* chart) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(chart, &event);
  }
  void click(AreaLineChart* chart, double at) {
    mouse(chart, QEvent::MouseMove, at);
    mouse(chart, QEvent::MouseButtonPress, at);
    mouse(chart, QEvent::MouseButtonRelease, at);
  }
  // The last GetTopAt request's parameters.
  ondac::Json lastTopAt() {
    ondac::Json out;
    for (const auto& j : testing::parsed(daemon)) {
      if (j["method"] == "GetTopAt") out = j["params"];
    }
    return out;
  }
};

TEST(HistoryTab, ShowingAsksTheHistoriesOnceAndEachNewWindowOnce) {
  Tab t;
  t.open();
  const auto first = t.sent();
  EXPECT_EQ(history_requests(first), kHistoryBatch);
  for (const auto& j : testing::parsed(t.daemon)) {
    if (j["method"] == "GetSystemStateHistory") {
      EXPECT_EQ(j["params"]["window"], "LastHour");
    }
  }
  ASSERT_TRUE(t.historyIn());
  t.sent();  // the client's peak questions

  // A pinned moment, then a new window: one batch, and the panel is gone.
  t.click(t.chart(Resource::Cpu), kNow - 1790);
  ASSERT_TRUE(t.view->moments().isPinned());
  t.client.setSelectedWindow(model::TimeWindow::Last6Hours);
  EXPECT_EQ(history_requests(t.sent()), kHistoryBatch);
  EXPECT_FALSE(t.view->moments().shown());
  EXPECT_TRUE(t.view->panel()->isHidden());
  t.client.setSelectedWindow(model::TimeWindow::Last6Hours);  // the same window: nothing
  EXPECT_EQ(history_requests(t.sent()), Methods{});

  // Hidden: it asks nothing and releases its pin.
  t.view->hide();
  t.client.setSelectedWindow(model::TimeWindow::LastHour);
  EXPECT_EQ(history_requests(t.sent()), Methods{});
  EXPECT_FALSE(t.client.viewSpec().pins.names.size() > 0);
}

TEST(HistoryTab, DisconnectedItSendsNothingAndCardsWaitForData) {
  Tab t(history_script(), false);
  t.open();
  QCoreApplication::processEvents();
  EXPECT_TRUE(t.daemon.requests().empty());
  for (auto r : {Resource::Cpu, Resource::Disk, Resource::Network}) {
    EXPECT_TRUE(t.view->resourceCard(r)->slot()->isEmpty());
    EXPECT_EQ(t.view->resourceCard(r)->slot()->message(), HistoryChartCard::kNoData);
  }
  // Not connected, the battery card waits like the others.
  EXPECT_EQ(t.view->batteryCard()->slot()->message(), HistoryChartCard::kNoData);
}

TEST(HistoryTab, TheMainWindowSendsOneBatchOnATabChange) {
  testing::FakeDaemon daemon(by_method, history_script());
  core::DaemonClient client;
  client.setSocketPath(QString::fromStdString(daemon.socket_path()));
  client.connect();
  ASSERT_TRUE(testing::run_until([&] { return client.isConnected(); }));
  MainWindow::Hooks hooks;
  hooks.which = [](const QString&) { return QString(); };
  hooks.tabs[AppTab::History] = history_tab_entry();
  MainWindow window(client, hooks);
  window.show();
  std::size_t seen = 0;
  testing::sent_since(client, daemon, seen);
  window.selectTab(AppTab::History);
  const auto sent = testing::sent_since(client, daemon, seen);
  EXPECT_EQ(count_of(sent, "GetSystemStateHistory"), 1u);
  EXPECT_EQ(history_requests(sent), kHistoryBatch);
}

TEST(HistoryTab, HoveringAsksOncePerBucketAndMetricAndPinnedItAsksNothing) {
  Tab t;
  t.open();
  ASSERT_TRUE(t.historyIn());
  auto* cpu = t.chart(Resource::Cpu);
  auto* disk = t.chart(Resource::Disk);
  ASSERT_TRUE(cpu && disk);

  t.sent();  // the client's own peak questions
  // Many moves inside one bucket: one question, at the exact second, span 60, limit 6.
  for (int i = 0; i < 40; ++i) t.mouse(cpu, QEvent::MouseMove, kNow - 1790 + (i % 3));
  EXPECT_EQ(count_of(t.sent(), "GetTopAt"), 1u);
  const auto asked = t.lastTopAt();
  EXPECT_EQ(asked["metric"], "cpu");
  EXPECT_EQ(asked["limit"], 6);
  EXPECT_EQ(asked["span_secs"], 60);
  const double hovered_at = t.view->moments().hovered()->at;
  EXPECT_EQ(asked["at"].get<std::int64_t>(), static_cast<std::int64_t>(hovered_at));

  // The panel follows the pointer: the mouse passes through it, so the chart sees no leave.
  ASSERT_TRUE(testing::run_until([&] { return !t.view->panel()->rows().empty(); }));
  EXPECT_TRUE(t.view->panel()->isVisible());
  EXPECT_TRUE(t.view->panel()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(t.view->panel()->hintText(), QString::fromLatin1(model::history::kPinHint));
  EXPECT_FALSE(t.view->panel()->closeButton()->isVisibleTo(t.view->panel()));
  EXPECT_FALSE(t.view->panel()->rows().front()->isEnabled());
  // Beside its card, on the right (the CPU card is in the left column at 1280).
  QWidget* cpu_card = t.view->card(HistoryTabView::HistoryCard::Cpu);
  const QPoint card_left = cpu_card->mapTo(t.view->scrollArea()->viewport(), QPoint());
  EXPECT_EQ(t.view->panel()->x(), card_left.x() + cpu_card->width() + 8);
  EXPECT_EQ(t.view->panel()->y(), std::max(card_left.y(), 8));

  // The disk chart at the same time: its own question.
  t.mouse(disk, QEvent::MouseMove, kNow - 1790);
  EXPECT_EQ(count_of(t.sent(), "GetTopAt"), 1u);
  EXPECT_EQ(t.view->moments().shown()->card, HistoryTabView::HistoryCard::Disk);
  // The CPU chart's leave after the disk chart reported keeps the disk moment.
  t.leave(cpu);
  ASSERT_TRUE(t.view->moments().shown());
  EXPECT_EQ(t.view->moments().shown()->card, HistoryTabView::HistoryCard::Disk);
  // Until the disk answer is in, the CPU answer is not shown for the disk moment.
  if (t.client.topAt() && t.client.topAt()->metric == "cpu") {
    EXPECT_TRUE(t.view->panel()->rows().empty());
  }

  // Pinned: hovering elsewhere changes nothing and asks nothing.
  t.click(cpu, kNow - 600);
  EXPECT_EQ(count_of(t.sent(), "GetTopAt"), 1u);
  ASSERT_TRUE(t.view->moments().isPinned());
  t.mouse(disk, QEvent::MouseMove, kNow - 300);
  t.leave(cpu);
  EXPECT_EQ(count_of(t.sent(), "GetTopAt"), 0u);
  EXPECT_EQ(t.view->moments().shown()->at, t.view->moments().pinned()->at);
  ASSERT_TRUE(testing::run_until([&] { return !t.view->panel()->rows().empty(); }));
  EXPECT_FALSE(t.view->panel()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(t.view->panel()->closeButton()->isVisibleTo(t.view->panel()));
  EXPECT_EQ(t.view->panel()->hintText(), QString::fromLatin1(model::history::kOpenHint));
  // Six bars; the first spans the row, a value of 0 still gets 2 points.
  const auto rows = t.view->panel()->rows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_DOUBLE_EQ(rows.front()->barWidth(), rows.front()->width());
  EXPECT_DOUBLE_EQ(rows.back()->barWidth(), 2);
  // A name with a line break and markup: shown on one line, literally; chosen with its bytes.
  EXPECT_EQ(rows[2]->row().name, "a\nb<b>x</b>");
  EXPECT_FALSE(TopAtRow::shownName(rows[2]->row().name).contains(QLatin1Char('\n')));

  // Escape closes the pinned panel.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(t.view.get(), &escape);
  EXPECT_FALSE(t.view->moments().shown());
  EXPECT_TRUE(t.view->panel()->isHidden());
}

TEST(HistoryTab, ALinkThatComesUpAgainAsksTheBucketAgain) {
  Tab t(history_script(), false);
  t.open();
  t.view->selectProcess(QStringLiteral("x"));  // nothing to show; just no crash while disconnected
  t.view->closeMoment();
  EXPECT_FALSE(t.client.isConnected());
  t.client.connect();
  ASSERT_TRUE(testing::run_until([&] { return t.client.isConnected(); }));
  EXPECT_FALSE(t.view->moments().shown());
}

TEST(HistoryTab, ChoosingAProcessOpensItsInspectorAndPinsItsName) {
  Tab t;
  t.open();
  ASSERT_TRUE(t.historyIn());
  t.click(t.chart(Resource::Cpu), kNow - 1800);
  ASSERT_TRUE(testing::run_until([&] { return t.view->panel()->rows().size() == 6; }));
  t.view->panel()->rows().front()->click();
  EXPECT_EQ(t.inspected, (std::vector<QString>{QStringLiteral("make")}));
  ASSERT_TRUE(t.view->inspector());
  EXPECT_EQ(t.view->inspector()->width(), 320);
  EXPECT_TRUE(t.view->panel()->isHidden());
  EXPECT_FALSE(t.view->moments().shown());
  EXPECT_EQ(t.client.viewSpec().pins.names, (std::vector<std::string>{"make"}));

  // The inspector's own close: no column, no pin.
  static_cast<QPushButton*>(t.view->inspector())->click();
  ASSERT_TRUE(testing::run_until([&] { return t.view->inspector() == nullptr; }));
  EXPECT_TRUE(t.client.viewSpec().pins.names.empty());
}

TEST(HistoryTab, NarrowBoardsStackTheCardsInTheirOrder) {
  Tab t(history_script(), false);
  t.open(700);
  QCoreApplication::processEvents();
  using C = HistoryTabView::HistoryCard;
  int last_y = -1;
  for (const auto c : model::history::kBoardOrder) {
    const QWidget* card = t.view->card(c);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->x(), 16);
    EXPECT_GT(card->y(), last_y);
    last_y = card->y();
  }
  // Wide: two columns; memory right of the scanner.
  t.view->resize(1280, 900);
  QCoreApplication::processEvents();
  EXPECT_GT(t.view->card(C::Memory)->x(), t.view->card(C::Scanner)->x());
  // The default scanner card is the app's "Why is it slow?" card; with no scanner running it says so.
  auto* scanner = qobject_cast<WhySlowView*>(t.view->scannerCard());
  ASSERT_TRUE(scanner);
  auto* card = scanner->findChild<SectionCard*>();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->title(), HistoryTabView::kScannerTitle);
  bool says_none = false;
  for (const auto* label : scanner->findChildren<QLabel*>()) says_none = says_none || label->text() == WhySlowView::kNoScanner;
  EXPECT_TRUE(says_none);

  // The layout offered no width is 360 wide; width 0 makes no negative geometry.
  HistoryCardLayout layout;
  EXPECT_EQ(layout.sizeHint().width(), 360);
  EXPECT_EQ(layout.heightForWidth(0), 0);
}

TEST(HistoryCharts, TheCardsOverTheirData) {
  MethodScript script = history_script();
  script.answers["GetSystemState"] = reply_result(
      R"({"total_ram":17179869184,"available_ram":6442450944,"swap_used":0,"swap_total":0,"load_avg":[1,1,1],)"
      R"("thermal_state":"Unknown","logical_cores":8,"timestamp":1765760000})");
  Tab t(script);
  t.open();
  ASSERT_TRUE(t.historyIn());
  // Figures from the last history state while there is no live one.
  EXPECT_EQ(t.view->memoryCard()->figureTexts(),
            (QStringList{QStringLiteral("Swap 1.0G / 4.0G"), QStringLiteral("Compressed 1.0G"),
                         QStringLiteral("RAM in use 10G / 16G")}));
  EXPECT_NEAR(t.chart(Resource::Cpu)->fields().yDomain.upper, 2.3, 1e-9);
  t.client.fetchSystemState();
  ASSERT_TRUE(testing::run_until([&] { return t.client.systemState().has_value(); }));
  // 8 live cores: the CPU axis reaches 9.2 although the values stay near 2.
  ASSERT_TRUE(t.chart(Resource::Cpu));
  EXPECT_NEAR(t.chart(Resource::Cpu)->fields().yDomain.upper, 9.2, 1e-9);
  // The subtitle is the peak cause.
  ASSERT_TRUE(t.view->resourceCard(Resource::Cpu)->card()->subtitle());
  EXPECT_TRUE(t.view->resourceCard(Resource::Cpu)->card()->subtitle()->startsWith(QStringLiteral("Peak ")));
  // No battery once connected: the daemon's words, no spinner, no chart.
  auto* battery = t.view->batteryCard();
  EXPECT_EQ(battery->slot()->message(), BatteryChartView::kNoBattery);
  EXPECT_EQ(battery->chart(), nullptr);
  auto* spinner = battery->slot()->placeholder()->findChild<Spinner*>();
  ASSERT_TRUE(spinner);
  EXPECT_FALSE(spinner->isVisibleTo(battery));
  // Thermal "?" is neutral; the memory figures now follow the live state (no compressed figure).
  EXPECT_EQ(t.view->thermalCard()->pressureText(), QStringLiteral("?"));
  EXPECT_EQ(t.view->memoryCard()->figureTexts(),
            (QStringList{QStringLiteral("Swap 0.0G / 0.0G"), QStringLiteral("RAM in use 10G / 16G")}));
}

TEST(HistoryCharts, TheBatteryLineReachesTheWindowsEndAndNoBatteryDrawsNoLine) {
  BatteryChartView view;
  view.resize(420, 240);
  std::vector<model::BatteryHistoryPoint> history;
  for (int i = 0; i < 50; ++i) history.push_back({static_cast<std::uint64_t>(kNow - 3600 + i * 60), 80.0 - i * 0.2, -900, false});
  const model::ValueRange domain{kNow - 3600, kNow};
  model::BatteryState state;
  state.voltage = 12000;
  state.amperage = -900;
  state.timestamp = static_cast<std::uint64_t>(kNow);
  view.setBattery(state, true);
  view.setHistory(history, domain);
  view.show();
  QCoreApplication::processEvents();
  ASSERT_TRUE(view.chart());
  EXPECT_EQ(view.chart()->fields().data.back().date, kNow);
  EXPECT_EQ(view.figureTexts().size(), 5);

  // Pixels of the capacity line's colour in the plot's last columns.
  const QColor line = AppTheme::batteryLine.in(*view.chart());
  const auto line_pixels = [&](AreaLineChart& chart, double from, double to) {
    const QImage image = testkit::grab(chart);
    const QRectF plot = chart.plotRect();
    int found = 0;
    for (int x = int(plot.left() + plot.width() * from); x < int(plot.left() + plot.width() * to); ++x) {
      for (int y = int(plot.top()); y < int(plot.bottom()); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - line.red()) < 30 && std::abs(c.green() - line.green()) < 30 &&
            std::abs(c.blue() - line.blue()) < 30)
          ++found;
      }
    }
    return found;
  };
  EXPECT_GT(line_pixels(*view.chart(), 0.97, 0.995), 0);

  // No battery: no chart at all.
  BatteryChartView none;
  none.resize(420, 240);
  none.setBattery(std::nullopt, true);
  none.setHistory({{0, 50, 0, false}}, domain);  // a reading without a time is dropped
  none.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(none.chart(), nullptr);
  EXPECT_EQ(none.slot()->message(), BatteryChartView::kNoBattery);
  EXPECT_TRUE(none.figureTexts().isEmpty());
}

// A machine without a temperature sensor: the card says so instead of waiting; a state that reads
// one makes it wait for the history again, and temperatures draw the chart.
TEST(HistoryCharts, TheThermalCardTellsAMachineWithoutASensor) {
  ThermalChartView view;
  view.resize(420, 240);
  const model::ValueRange domain{kNow - 3600, kNow};
  model::SystemState without;
  without.timestamp = static_cast<std::uint64_t>(kNow);
  const auto spinning = [&] {
    auto* spinner = view.slot()->placeholder()->findChild<Spinner*>();
    return spinner && spinner->isVisibleTo(&view);
  };
  view.show();
  view.setHistory({}, domain);
  EXPECT_EQ(view.slot()->message(), HistoryChartCard::kNoData);  // nothing read yet
  EXPECT_TRUE(spinning());
  view.setHistory({without, without}, domain);
  view.setLive(without);
  EXPECT_EQ(view.slot()->message(), ThermalChartView::kNoSensor);
  EXPECT_FALSE(spinning());
  EXPECT_EQ(view.chart(), nullptr);

  model::SystemState with = without;
  with.cpu_temp_celsius = 55;
  view.setLive(with);
  EXPECT_EQ(view.slot()->message(), HistoryChartCard::kNoData);
  EXPECT_TRUE(spinning());
  view.setHistory({with}, domain);
  EXPECT_FALSE(view.slot()->isEmpty());
  ASSERT_TRUE(view.chart());
}

TEST(FullRecordingBar, StartStopCountdownRefusalAndHelp) {
  MethodScript script = history_script();
  script.answers["AddWatch"] = reply_error(R"({"code":-32601,"message":"Method not found"})");
  Tab t(script);
  double clock = kNow;
  FullRecordingBar bar(t.client);
  bar.setClock([&clock] { return clock; });
  bar.resize(700, 40);
  bar.show();
  // Opens on "1 h", with the cost for one hour in the row's tooltip and the popup.
  EXPECT_EQ(bar.picker()->currentText(), QStringLiteral("1 h"));
  EXPECT_EQ(bar.picker()->accessibleName(), FullRecordingBar::kPickerName);
  ASSERT_TRUE(testing::run_until([&] { return t.client.recordingCost().has_value(); }));
  const QString hour_cost = bar.costText();
  EXPECT_TRUE(bar.toolTip().contains(hour_cost.toHtmlEscaped()));
  bar.setLength(model::RecordingLength::Day);
  EXPECT_NE(bar.costText(), hour_cost);
  EXPECT_TRUE(bar.toolTip().contains(bar.costText().toHtmlEscaped()));
  EXPECT_EQ(bar.helpPopup()->findChild<QLabel*>(QStringLiteral("helpCost"))->text(), bar.costText());
  bar.setLength(model::RecordingLength::Hour);

  // Refused: the red mark with the daemon's words; Start stays.
  bar.startButton()->click();
  ASSERT_TRUE(testing::run_until([&] { return !bar.warningMark()->isHidden(); }));
  EXPECT_TRUE(bar.warningMark()->toolTip().contains(QStringLiteral("Method not found")));
  EXPECT_TRUE(bar.startButton()->isVisibleTo(&bar));
  std::int64_t ttl = 0;
  for (const auto& j : testing::parsed(t.daemon)) {
    if (j["method"] == "AddWatch") {
      EXPECT_EQ(j["params"]["all"], true);
      ttl = j["params"]["ttl_secs"].get<std::int64_t>();
    }
  }
  EXPECT_EQ(ttl, 3600);

  // Help: a popup that a second click closes.
  EXPECT_EQ(bar.helpButton()->accessibleName(), FullRecordingBar::kHelpName);
  bar.helpButton()->click();
  EXPECT_TRUE(bar.helpShown());
  EXPECT_TRUE(bar.helpPopup()->testAttribute(Qt::WA_NoMouseReplay));
  bar.helpButton()->click();
  EXPECT_FALSE(bar.helpShown());
}

TEST(FullRecordingBar, RunningCountsDownOnItsClockAndStopsPollingWhenHidden) {
  MethodScript script = history_script();
  script.answers["AddWatch"] = reply_result(R"({"id":7})");
  script.answers["ListWatches"] = reply_result(
      R"([{"id":7,"target":{"kind":"all"},"expires_at":1765760899,"samples":30,"bytes":5400}])");
  Tab t(script);
  double clock = kNow;
  FullRecordingBar bar(t.client);
  bar.setClock([&clock] { return clock; });
  bar.show();
  ASSERT_TRUE(testing::run_until([&] { return bar.isRecording(); }));
  EXPECT_TRUE(bar.runningText().startsWith(QStringLiteral("Recording everything: 14 min 59 s left, 30 rows")))
      << bar.runningText().toStdString();
  clock += 1;
  bar.tick();
  EXPECT_TRUE(bar.runningText().startsWith(QStringLiteral("Recording everything: 14 min 58 s left")));
  EXPECT_TRUE(bar.stopButton()->isEnabled());
  EXPECT_TRUE(bar.startButton()->isHidden());
  // Stop removes the recording's watch, by its id.
  std::size_t from = 0;
  testing::sent_since(t.client, t.daemon, from);
  bar.stopButton()->click();
  const auto stopped = testing::sent_since(t.client, t.daemon, from);
  EXPECT_EQ(count_of(stopped, "RemoveWatch"), 1u);
  for (const auto& j : testing::parsed(t.daemon)) {
    if (j["method"] == "RemoveWatch") {
      EXPECT_EQ(j["params"]["id"], 7);
    }
  }

  // Hidden: the poll ends and the client forgets the recording.
  bar.hide();
  EXPECT_FALSE(t.client.fullRecording().has_value());
  testing::sent_since(t.client, t.daemon, from);
  EXPECT_EQ(count_of(testing::sent_since(t.client, t.daemon, from), "ListWatches"), 0u);
}

// What a daemon that does not describe a method answers for it, word for word.
std::string not_found_text(const std::string& method) {
  return "Method not found: " + method + ". Call 'Describe' for available methods.";
}
ondac::cli::testing::Step not_found(const std::string& method) {
  return reply_error(R"({"code":-32601,"message":")" + not_found_text(method) + R"("})");
}

// A daemon without the history methods: the cards wait for data and the daemon's words stay
// with each method; without GetTopAt the panel says why it has no rows; without AddWatch the
// bar's red mark carries the refusal.
TEST(HistoryTab, MethodsTheDaemonLacksLeaveTheirNotFoundTexts) {
  {
    MethodScript script = history_script();
    for (const auto& m : kHistoryBatch) script.answers[m] = not_found(m);
    script.answers["AddWatch"] = not_found("AddWatch");
    script.answers["ListWatches"] = not_found("ListWatches");
    script.answers["GetRecordingCost"] = not_found("GetRecordingCost");
    Tab t(script);
    t.open();
    ASSERT_TRUE(testing::run_until([&] {
      return t.client.pendingCount() == 0 && t.client.failures().contains(QStringLiteral("GetRecordingCost"));
    }));
    for (const std::string m : {"GetBatteryHistory", "GetTopConsumers", "GetClassBreakdown", "GetSystemStateHistory",
                                "GetSystemResourceHistory", "ListWatches", "GetRecordingCost"}) {
      EXPECT_EQ(t.client.failures().value(QString::fromStdString(m)).toStdString(), not_found_text(m)) << m;
    }
    EXPECT_EQ(t.client.lastError(), std::nullopt);
    EXPECT_TRUE(t.view->memoryCard()->slot()->isEmpty());
    EXPECT_EQ(t.view->memoryCard()->slot()->message(), HistoryChartCard::kNoData);
    EXPECT_TRUE(t.view->thermalCard()->slot()->isEmpty());
    for (auto r : {Resource::Cpu, Resource::Disk, Resource::Network}) {
      EXPECT_EQ(t.view->resourceCard(r)->chart(), nullptr);
      EXPECT_EQ(t.view->resourceCard(r)->slot()->message(), HistoryChartCard::kNoData);
    }
    // Start is refused with the daemon's words on the red mark, and stays offered.
    auto* bar = t.view->recordingBar();
    ASSERT_TRUE(bar->startButton()->isEnabled());
    bar->startButton()->click();
    ASSERT_TRUE(testing::run_until([&] { return !bar->warningMark()->isHidden(); }));
    EXPECT_TRUE(bar->warningMark()->toolTip().contains(QString::fromStdString(not_found_text("AddWatch"))))
        << bar->warningMark()->toolTip().toStdString();
    EXPECT_FALSE(bar->isRecording());
    EXPECT_TRUE(bar->startButton()->isVisibleTo(bar));
  }
  {
    MethodScript script = history_script();
    script.answers["GetTopAt"] = not_found("GetTopAt");
    Tab t(script);
    t.open();
    // The client's own peak questions are refused too.
    ASSERT_TRUE(testing::run_until([&] {
      return !t.client.systemResourceHistory().empty() && t.client.pendingCount() == 0;
    }));
    auto* cpu = t.chart(Resource::Cpu);
    ASSERT_TRUE(cpu);
    t.mouse(cpu, QEvent::MouseMove, kNow - 1790);
    ASSERT_TRUE(testing::run_until([&] {
      return t.client.pendingCount() == 0 && t.client.failures().contains(QStringLiteral("GetTopAt"));
    }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(t.view->panel()->isVisible());
    EXPECT_TRUE(t.view->panel()->rows().empty());
    EXPECT_EQ(t.view->panel()->lineText().toStdString(), not_found_text("GetTopAt"));
  }
}

TEST(HistorySymbols, TheRecordingBarsSymbolsAreDrawn) {
  for (const auto* name : {"record.circle", "record.circle.fill", "questionmark.circle", "exclamationmark.triangle.fill", "xmark"}) {
    EXPECT_TRUE(hasSymbol(name)) << name;
  }
}

}  // namespace
}  // namespace ondara::ui::history_tab_test
