// The Diagnose mode over a fake daemon: what it asks and when, the run's events (written with the
// daemon's own records) on the verdict, chart and route, the failures a daemon without the
// methods gives, the resolver comparison, and the mode's life inside the Connections tab.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "../shell/shell_test_support.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/host_names.hpp"
#include "ondara/testkit/diagnose_fixture.hpp"
#include "ondara/ui/connections/connections_tab_view.hpp"
#include "ondara/ui/diagnose/diagnose_view.hpp"

namespace ondara::ui {
namespace {

using ondac::cli::testing::by_method;
using ondac::cli::testing::MethodScript;
using ondac::cli::testing::reply_error;
using ondac::cli::testing::reply_result;
using Methods = std::vector<std::string>;

MethodScript served() {
  MethodScript s;
  for (const auto& [method, result] : testkit::diagnose_fixture().results) s.answers[method] = reply_result(result);
  return s;
}

MethodScript unserved() {
  MethodScript s = served();
  for (const char* method : {"StartDiagnose", "GetNetworkPaths", "CompareDns"}) {
    s.answers[method] = reply_error(testkit::method_not_found_error());
  }
  return s;
}

struct Diagnose {
  testing::FakeDaemon daemon;
  core::DaemonClient client;
  core::HostNames hosts{[](const std::string& ip) -> std::optional<std::string> {
    if (ip == "192.168.1.1") return "router.home.arpa";
    return std::nullopt;
  }};
  std::size_t seen = 0;
  std::unique_ptr<DiagnoseView> view;
  int system_reads = 0;

  explicit Diagnose(MethodScript script) : daemon(by_method, std::move(script)) {
    client.setSocketPath(QString::fromStdString(daemon.socket_path()));
    client.connect();
    EXPECT_TRUE(testing::run_until([&] { return client.isConnected(); }));
  }
  DiagnoseView::Options options() {
    DiagnoseView::Options o;
    o.hosts = &hosts;
    o.systemTargets = [this] {
      ++system_reads;
      return testkit::diagnose_fixture().systemTargets;
    };
    o.publicResolvers = [] { return std::vector<std::string>{"127.0.0.2"}; };
    o.random = [] { return std::uint64_t{99}; };
    o.clock = [] { return 5000.0; };
    return o;
  }
  void open() {
    view = std::make_unique<DiagnoseView>(client, nullptr, options());
    view->resize(1100, 900);
    view->show();
  }
  Methods sent() { return testing::sent_since(client, daemon, seen); }
  // "run target trace|ping" of every StartDiagnose sent so far: the requests are written out by
  // the event loop, so a marker sent through them first proves every earlier one has arrived.
  std::vector<std::string> starts() {
    sent();
    std::vector<std::string> out;
    for (const auto& r : testing::parsed(daemon)) {
      if (r["method"] != "StartDiagnose") continue;
      const auto& p = r["params"];
      out.push_back(std::to_string(p["run"].get<std::uint64_t>()) + " " + p["target"].get<std::string>() +
                    (p["trace"].get<bool>() ? " trace" : " ping"));
    }
    return out;
  }
  void push_run() {
    for (const auto& line : testkit::diagnose_run_events(view->session().run())) daemon.push(line + "\n");
    ASSERT_TRUE(testing::run_until([&] { return !view->session().isRunning(); }));
    view->redraw();
  }
  template <class T>
  T* child(const char* name) { return view->findChild<T*>(QString::fromLatin1(name)); }
  std::vector<QString> texts(const char* name) {
    std::vector<QString> out;
    // Labels just added to a shown layout show at the next turn of the loop; only the ones
    // hidden on purpose do not count.
    for (auto* l : view->findChildren<QLabel*>(QString::fromLatin1(name))) {
      if (!(l->isHidden() && l->testAttribute(Qt::WA_WState_ExplicitShowHide))) out.push_back(l->text());
    }
    return out;
  }
};

TEST(DiagnoseView, IdleAsksForThePathsAndChecksWhatIsTyped) {
  Diagnose d(served());
  d.client.fetchTopHosts();
  ASSERT_TRUE(testing::run_until([&] { return !d.client.topHosts().empty(); }));
  d.open();
  EXPECT_EQ(d.sent(), (Methods{"GetHostTraffic", "GetNetworkPaths"}));
  EXPECT_EQ(d.system_reads, 1);
  // The cards of a run are shown only once there is a target.
  EXPECT_FALSE(d.child<QWidget>("verdictText")->isVisibleTo(d.view.get()));

  std::vector<std::string> labels;
  for (const auto& t : d.view->quickTargets()) labels.push_back(t.label + " " + t.address);
  EXPECT_EQ(labels, (std::vector<std::string>{"Router 192.168.1.1", "DNS 10.8.0.1", "Google 127.0.0.2",
                                              "Cloudflare 1.1.1.1", "Quad9 9.9.9.9", "OpenDNS 208.67.222.222",
                                              "From Connections 198.51.100.7", "From Connections 35.186.224.25",
                                              "From Connections 185.199.108.153"}));

  auto* start = d.child<QPushButton>("startStop");
  auto* field = d.child<QLineEdit>("targetField");
  EXPECT_FALSE(start->isEnabled());
  field->setText(QStringLiteral("-oops"));
  EXPECT_FALSE(start->isEnabled());
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(field, &enter);
  d.view->redraw();
  EXPECT_EQ(d.view->failureText(), QStringLiteral("Enter a host name or an IPv4 address."));
  field->setText(QStringLiteral("example.org"));
  EXPECT_TRUE(start->isEnabled());
  EXPECT_EQ(d.sent(), Methods{});

  // Shown again, the router and resolvers are read again.
  d.view->hide();
  d.view->show();
  EXPECT_EQ(d.system_reads, 2);
}

TEST(DiagnoseView, QuickTargetsGoOnInANewLineWhenTheyDoNotFit) {
  Diagnose d(served());
  d.client.fetchTopHosts();
  ASSERT_TRUE(testing::run_until([&] { return !d.client.topHosts().empty(); }));
  d.open();
  // Wide enough for all of them on one line, then narrower than the row's one-line width.
  for (int width : {2400, 1280, 700}) {
    d.view->resize(width, 900);
    QApplication::processEvents();
    auto* row = d.child<QWidget>("quickTargets");
    ASSERT_NE(row, nullptr);
    const auto buttons = row->findChildren<QPushButton*>(QStringLiteral("quickTarget"));
    ASSERT_EQ(buttons.size(), 9);
    std::vector<int> lines;
    for (auto* b : buttons) {
      // Every button whole and inside the view, none cut at the right edge.
      const QRect in_view(b->mapTo(d.view.get(), QPoint(0, 0)), b->size());
      EXPECT_TRUE(d.view->rect().contains(in_view)) << width << " " << b->text().toStdString();
      EXPECT_GE(b->width(), b->sizeHint().width()) << width;
      if (std::find(lines.begin(), lines.end(), b->y()) == lines.end()) lines.push_back(b->y());
    }
    EXPECT_EQ(lines.size() > 1, width < row->sizeHint().width()) << width;
    // The row is as tall as its lines.
    EXPECT_GE(row->height(), buttons.back()->geometry().bottom()) << width;
  }
}

TEST(DiagnoseView, ARunDrawsItsVerdictChartAndRoute) {
  Diagnose d(served());
  d.open();
  d.sent();
  d.view->setInput(QStringLiteral("203.0.113.10"));
  d.view->startInput();
  d.view->redraw();
  EXPECT_EQ(d.child<QPushButton>("startStop")->text(), QStringLiteral("Stop"));
  EXPECT_EQ(d.texts("runningText"), (std::vector<QString>{QStringLiteral("running · 0 s")}));
  EXPECT_EQ(d.texts("verdictText"), (std::vector<QString>{QStringLiteral("Measuring the route…")}));
  d.push_run();
  // The resolved address asks for its route; the hops' addresses for their places.
  const auto methods = d.sent();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "GetNetworkPaths"), 1);
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "LookupGeo"), 1);
  EXPECT_EQ(d.view->session().interface(), "wg0");
  ASSERT_TRUE(testing::run_until([&] { return d.client.places().contains("81.2.69.160"); }));
  d.view->redraw();

  EXPECT_EQ(d.texts("verdictText"),
            (std::vector<QString>{QStringLiteral(
                "Traceroute: The delay starts at hop 4, in your provider's network (Example Transit · AS64500): +41 ms "
                "on that link. Ping to "
                "203.0.113.10: 1.7% packet loss.")}));
  std::vector<QString> states = d.texts("hopState");
  EXPECT_EQ(states, (std::vector<QString>{"Good", "No reply", "Rate limited", "Slow", "Good"}));
  const auto rows = d.view->findChildren<QWidget*>(QStringLiteral("hopRow"));
  ASSERT_EQ(rows.size(), 5);
  EXPECT_EQ(rows[0]->toolTip(), QStringLiteral("<p>Click to ping 192.168.1.1</p>"));
  EXPECT_EQ(rows[1]->toolTip(), QString());
  EXPECT_EQ(d.view->findChild<PingChart*>()->series().samples.size(), 60u);

  // A hop row pings its address without a trace; a silent hop does nothing; the same hop again
  // does nothing either.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(rows[1], &press);
  QApplication::sendEvent(rows[0], &press);
  d.view->redraw();
  auto* first = d.view->findChildren<QWidget*>(QStringLiteral("hopRow")).at(0);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(first, &enter);
  EXPECT_EQ(d.starts(), (std::vector<std::string>{"101 203.0.113.10 trace", "102 192.168.1.1 ping"}));
  EXPECT_EQ(d.view->session().pingTarget(), "192.168.1.1");
  EXPECT_EQ(d.view->session().targetIP(), "203.0.113.10");

  // Escape stops the ping; hiding the view afterwards sends nothing more.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(d.child<QLineEdit>("targetField"), &escape);
  QCoreApplication::processEvents();
  EXPECT_FALSE(d.view->session().isRunning());
  d.view->hide();
  const auto after = d.sent();
  EXPECT_EQ(std::count(after.begin(), after.end(), "StopDiagnose"), 1);
}

// In a window of the default size (1120 wide; the view gets 935 of it) the cards fit the view:
// nothing scrolls sideways and the route's State column stands whole inside the view.
TEST(DiagnoseView, TheCardsFitTheViewOfADefaultWindow) {
  Diagnose d(served());
  d.open();
  d.view->resize(935, 900);
  d.view->setInput(QStringLiteral("203.0.113.10"));
  d.view->startInput();
  d.push_run();
  d.view->redraw();
  // The new rows are placed at the next turns of the loop.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  auto* scroll = d.view->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "the cards are wider than the view";
  const QRect viewport(scroll->viewport()->mapTo(d.view.get(), QPoint(0, 0)), scroll->viewport()->size());
  const auto states = d.view->findChildren<QLabel*>(QStringLiteral("hopState"));
  ASSERT_FALSE(states.empty());
  for (auto* state : states) {
    const QRect r(state->mapTo(d.view.get(), QPoint(0, 0)), state->size());
    EXPECT_TRUE(viewport.contains(r)) << state->text().toStdString();
    EXPECT_GE(state->width(), state->sizeHint().width()) << state->text().toStdString();
  }
}

// In a window of its least size (860 by 560; the view gets 675 by about 500 of it) the view fits
// its width: nothing scrolls sideways, the verdict wraps instead of being cut, and every text
// the cards hold (the route's cells, the captions, the resolver table) stands whole inside it.
TEST(DiagnoseView, TheViewFitsTheWidthOfTheLeastWindow) {
  Diagnose d(served());
  d.client.fetchTopHosts();
  ASSERT_TRUE(testing::run_until([&] { return !d.client.topHosts().empty(); }));
  d.open();
  d.view->resize(675, 500);
  d.child<QPushButton>("compareResolvers")->click();
  ASSERT_TRUE(testing::run_until([&] { return d.client.dnsComparison().has_value(); }));
  d.view->setInput(QStringLiteral("203.0.113.10"));
  d.view->startInput();
  d.push_run();
  ASSERT_TRUE(testing::run_until([&] { return d.client.places().contains("81.2.69.160"); }));
  d.view->redraw();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  auto* scroll = d.view->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "the cards are wider than the view";
  const int right = scroll->viewport()->mapTo(d.view.get(), QPoint(scroll->viewport()->width(), 0)).x();

  auto* verdict = d.child<QLabel>("verdictText");
  ASSERT_NE(verdict, nullptr);
  EXPECT_GE(verdict->height(), verdict->heightForWidth(verdict->width())) << "the verdict is cut";
  EXPECT_LE(verdict->mapTo(d.view.get(), QPoint(verdict->width(), 0)).x(), right);
  for (auto* l : scroll->widget()->findChildren<QLabel*>()) {
    if (!l->isVisibleTo(d.view.get()) || l->text().isEmpty()) continue;
    const std::string text = l->text().toStdString();
    EXPECT_LE(l->mapTo(d.view.get(), QPoint(l->width(), 0)).x(), right) << text;
    if (l->wordWrap()) {
      EXPECT_GE(l->height(), l->heightForWidth(l->width())) << text;
    } else if (!l->text().contains(QChar(0x2026)) || l->toolTip().isEmpty()) {
      // A host or network name may be cut short in its cell: its tool-tip holds it whole.
      EXPECT_GE(l->width(), l->sizeHint().width()) << text;
    }
  }
  // The quick targets go on in new lines; every button stays whole.
  for (auto* b : scroll->widget()->findChildren<QPushButton*>()) {
    EXPECT_LE(b->mapTo(d.view.get(), QPoint(b->width(), 0)).x(), right) << b->text().toStdString();
    EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
  }
}

TEST(DiagnoseView, HidingStopsARunButMinimizingDoesNot) {
  Diagnose d(served());
  d.open();
  d.view->setInput(QStringLiteral("example.org"));
  d.view->startInput();
  d.sent();
  d.view->showMinimized();
  QCoreApplication::processEvents();
  EXPECT_TRUE(d.view->session().isRunning());
  EXPECT_EQ(d.sent(), Methods{});
  d.view->hide();
  EXPECT_FALSE(d.view->isVisible());
  EXPECT_FALSE(d.view->session().isRunning());
  EXPECT_EQ(d.sent(), Methods{"StopDiagnose"});
  // Events that arrive while hidden reach no one.
  EXPECT_FALSE(d.client.onDiagnoseEvent);
}

TEST(DiagnoseView, ADaemonWithoutTheMethodsEndsTheRunAndSaysSo) {
  Diagnose d(unserved());
  d.open();
  ASSERT_TRUE(testing::run_until([&] { return d.client.failures().contains("GetNetworkPaths"); }));
  d.view->redraw();
  const QString unknown = d.client.failures().value(QStringLiteral("GetNetworkPaths"));
  EXPECT_EQ(d.texts("vpnMessage"), (std::vector<QString>{unknown}));
  d.view->setInput(QStringLiteral("example.org"));
  d.view->startInput();
  ASSERT_TRUE(testing::run_until([&] { return !d.view->session().isRunning(); }));
  d.view->redraw();
  EXPECT_EQ(d.view->failureText(), d.client.failures().value(QStringLiteral("StartDiagnose")));
  EXPECT_FALSE(d.view->failureText().isEmpty());
  EXPECT_EQ(d.child<QPushButton>("startStop")->text(), QStringLiteral("Start"));

  d.child<QPushButton>("compareResolvers")->click();
  ASSERT_TRUE(testing::run_until([&] { return d.client.failures().contains("CompareDns"); }));
  d.view->redraw();
  EXPECT_EQ(d.texts("dnsFailure"), (std::vector<QString>{d.client.failures().value(QStringLiteral("CompareDns"))}));
}

TEST(DiagnoseView, ALostLinkEndsTheRunAndDisablesStart) {
  Diagnose d(served());
  d.open();
  d.view->setInput(QStringLiteral("example.org"));
  d.view->startInput();
  d.client.disconnect();
  ASSERT_TRUE(testing::run_until([&] { return !d.client.isConnected(); }));
  EXPECT_FALSE(d.view->session().isRunning());
  d.view->redraw();
  EXPECT_EQ(d.view->failureText(), QStringLiteral("The connection to the daemon closed."));
  EXPECT_FALSE(d.child<QPushButton>("startStop")->isEnabled());
}

// A daemon that shuts down gracefully ends the run as stopped before it closes the connection: the
// run is cut short all the same, and what it measured so far makes no verdict.
TEST(DiagnoseView, AGracefulDaemonStopEndsTheRunAsALostLink) {
  Diagnose d(served());
  d.open();
  d.view->setInput(QStringLiteral("203.0.113.10"));
  d.view->startInput();
  for (auto line : testkit::diagnose_run_events(d.view->session().run())) {
    if (const auto at = line.find("\"finished\""); at != std::string::npos) line.replace(at, 10, "\"stopped\"");
    d.daemon.push(line + "\n");
  }
  ASSERT_TRUE(testing::run_until([&] { return !d.view->session().isRunning(); }));
  d.view->redraw();
  ASSERT_TRUE(d.view->verdict().has_value());
  EXPECT_TRUE(d.view->failureText().isEmpty());

  d.client.disconnect();
  ASSERT_TRUE(testing::run_until([&] { return !d.client.isConnected(); }));
  d.view->redraw();
  EXPECT_EQ(d.view->failureText(), QStringLiteral("The connection to the daemon closed."));
  EXPECT_FALSE(d.view->verdict().has_value());
  EXPECT_EQ(d.texts("verdictText"),
            (std::vector<QString>{QStringLiteral("No verdict: the run ended before it finished.")}));
}

TEST(DiagnoseView, ComparingResolvers) {
  Diagnose d(served());
  d.open();
  d.child<QPushButton>("compareResolvers")->click();
  ASSERT_TRUE(testing::run_until([&] { return d.client.dnsComparison().has_value(); }));
  d.view->redraw();
  EXPECT_EQ(d.texts("dnsResult"),
            (std::vector<QString>{"18 ms", "24 ms", QStringLiteral("No answer — timed out after 2 s"),
                                  QStringLiteral("Blocked — no answer through the VPN"), "31 ms"}));
  EXPECT_EQ(d.texts("vpnMessage"), std::vector<QString>{});
  // The results take the card's width that the other columns leave: their column reaches the
  // card's right side rather than leaving it empty, and from the default window's width on each
  // stands on one line.
  for (const int width : {675, 935, 1200}) {
    SCOPED_TRACE(width);
    d.view->resize(width, 900);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    const auto results = d.view->findChildren<QLabel*>(QStringLiteral("dnsResult"));
    ASSERT_EQ(results.size(), 5);
    QWidget* grid = results.front()->parentWidget();
    for (auto* result : results) {
      const std::string text = result->text().toStdString();
      if (width >= 935) {
        EXPECT_EQ(result->heightForWidth(result->width()), result->heightForWidth(10000)) << text << " wraps";
      }
      EXPECT_GE(result->height(), result->heightForWidth(result->width())) << text << " is cut";
      EXPECT_GE(result->x() + result->width(), grid->width() - 2) << text;
    }
  }
}

TEST(DiagnoseView, TheTabMakesTheViewOnEnteringTheModeAndDropsItOnLeaving) {
  Diagnose d(served());
  ConnectionsTabView::Hooks hooks;
  hooks.hosts = &d.hosts;
  hooks.locale = "en_US";
  hooks.diagnose = [&d](core::DaemonClient& client, QWidget* picker) -> QWidget* {
    return new DiagnoseView(client, picker, d.options());
  };
  ConnectionsTabView tab(d.client, std::nullopt, hooks);
  tab.resize(1100, 700);
  tab.show();
  EXPECT_FALSE(tab.findChild<DiagnoseView*>());
  tab.setMode(ConnectionsTabView::Mode::Diagnose);
  tab.redraw();
  auto* view = tab.findChild<DiagnoseView*>();
  ASSERT_TRUE(view);
  EXPECT_TRUE(tab.modePicker()->isVisibleTo(&tab));
  d.sent();
  view->setInput(QStringLiteral("example.org"));
  view->startInput();
  tab.setMode(ConnectionsTabView::Mode::Table);
  tab.redraw();
  EXPECT_FALSE(tab.findChild<DiagnoseView*>());
  const auto methods = d.sent();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "StopDiagnose"), 1);
  EXPECT_FALSE(d.client.onDiagnoseEvent);
}

}  // namespace
}  // namespace ondara::ui

namespace ondara::ui {
namespace {

TEST(PingChartView, HoverPicksTheSampleUnderThePointer) {
  PingChart chart;
  chart.resize(163, 170);  // plot 44 … 159
  model::PingSeries series;
  for (int seq = 1; seq <= 10; ++seq) series.add(seq, seq == 10 ? std::nullopt : std::optional<double>(seq * 1.25));
  chart.setSeries(series);
  EXPECT_EQ(chart.hoverText(), QString());
  chart.setHover(44);  // left of every sample: the oldest
  EXPECT_EQ(chart.hoverText(), QStringLiteral("1.2 ms"));
  chart.setHover(159);  // the newest, lost
  EXPECT_EQ(chart.hoverText(), QStringLiteral("lost"));
  EXPECT_EQ(chart.accessibleName(), QStringLiteral("Ping round trip, last 2 minutes"));
  // Without room for a plot nothing is hovered, and drawing does not fail.
  chart.resize(40, 170);
  EXPECT_EQ(chart.hoverText(), QString());
  QPixmap pixmap(chart.size());
  chart.render(&pixmap);
}

}  // namespace
}  // namespace ondara::ui
