// The Connections tab over a fake daemon: what it asks for and when, the header, the search, the
// filter chips, grouping and the table's rows, menus and literal texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "../shell/shell_test_support.hpp"
#include "ondara/core/inspector/executable_hashes.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/host_names.hpp"
#include "ondara/testkit/connections_fixture.hpp"
#include "ondara/testkit/url_recorder.hpp"
#include "ondara/ui/connections/connection_table.hpp"
#include "ondara/ui/connections/connections_tab_view.hpp"
#include "ondara/ui/connections/new_networks_card.hpp"
#include "ondara/ui/inspector/process_menu.hpp"
#include "ondara/ui/kit/search_field.hpp"
#include "ondara/ui/shell/main_window.hpp"

namespace ondara::ui {
namespace {

using ondac::cli::testing::by_method;
using ondac::cli::testing::MethodScript;
using ondac::cli::testing::reply_result;
using Methods = std::vector<std::string>;

// The text is joined as it stands, with no JSON escaping, so a name holding a quote or a backslash
// would break the reply; "<b>&x" needs no escaping. The local port is fixed at 50000, so two calls
// with the same arguments give identical sockets, which the client still counts one by one.
std::string socket_json(int pid, const std::string& name, const std::string& ip, int port,
                        const char* protocol = "Tcp", const char* state = "Established") {
  return R"({"pid":)" + std::to_string(pid) + R"(,"process_name":")" + name + R"(","remote_ip":")" + ip +
         R"(","remote_port":)" + std::to_string(port) + R"(,"local_port":50000,"protocol":")" + protocol +
         R"(","state":")" + state + R"("})";
}

// The comma goes before each socket but the first, so an empty list gives a well-formed
// {"connections":[]}.
std::string connections_json(const std::vector<std::string>& sockets) {
  std::string out = R"({"connections":[)";
  for (std::size_t i = 0; i < sockets.size(); ++i) out += (i ? "," : "") + sockets[i];
  return out + "]}";
}

// Counting one name leaves room for other requests in the same batch, in whatever order. Tests
// that must rule out other requests compare the whole list with a Methods value instead.
std::size_t count_of(const Methods& methods, const std::string& name) {
  return static_cast<std::size_t>(std::count(methods.begin(), methods.end(), name));
}

// A client linked to a fake daemon, and a tab over it with a table resolver.
struct Tab {
  // The order of these members matters, because they are destroyed in reverse: the view goes
  // before the host names and the client it was given, and the client goes before the daemon it is
  // linked to.
  testing::FakeDaemon daemon;
  core::DaemonClient client;
  // One address has a name and the others resolve to nothing, so searches by host name have a
  // single known match and need no real resolver.
  core::HostNames hosts{[](const std::string& ip) -> std::optional<std::string> {
    if (ip == "203.0.113.8") return "apple-edge.example";
    return std::nullopt;
  }};
  // How far the daemon's requests have been read. sent() carries it from call to call, so each
  // call returns what came since the one before.
  std::size_t seen = 0;
  std::unique_ptr<ConnectionsTabView> view;
  // Stands in for the real row menu: the rowMenu hook adds the pid and name it was called with, so
  // a test can check both the call and its arguments.
  std::vector<std::pair<std::int32_t, QString>> menus;

  // Links the client but builds no view, so a test can adjust the hooks or the client before
  // open(). ASSERT_TRUE cannot be used in a constructor, as it returns from the function; a failed
  // link is therefore recorded and the test runs on.
  explicit Tab(MethodScript script) : daemon(by_method, std::move(script)) {
    client.setSocketPath(QString::fromStdString(daemon.socket_path()));
    client.connect();
    EXPECT_TRUE(testing::run_until([&] { return client.isConnected(); }));
  }
  // The starting point for a test that needs its own hooks: take these, change some, hand them to
  // open(). The row menu hook keeps a pointer to this Tab, which must therefore stay where it is
  // while the view lives.
  ConnectionsTabView::Hooks hooks() {
    ConnectionsTabView::Hooks h;
    h.hosts = &hosts;
    h.locale = "en_US";
    h.rowMenu = [this](std::int32_t pid, const QString& name, const QPoint&) { menus.emplace_back(pid, name); };
    return h;
  }
  // Hooks without host names count as not given and are replaced whole by hooks(). A caller with
  // its own hooks must build them from hooks(), or its other settings are dropped here too.
  void open(std::optional<model::ConnectionsFocus> focus = std::nullopt, ConnectionsTabView::Hooks h = {}) {
    if (!h.hosts) h = hooks();
    view = std::make_unique<ConnectionsTabView>(client, focus, h);
    view->resize(1200, 500);
    // Showing is what makes the tab send its first requests, so the view has its focus, hooks and
    // size before this.
    view->show();
  }
  // Also called for its effect alone: dropping the result marks all requests so far as read, so
  // the next call reports what the step under test caused.
  Methods sent() { return testing::sent_since(client, daemon, seen); }
  // Waits for the GetConnections answer to reach the client. The count must match exactly, so
  // identical sockets have to be counted too.
  bool liveCount(std::size_t n) {
    return testing::run_until([&] { return client.liveConnections().size() == n; });
  }
  // Searches the whole widget tree for both the object name and the type; a match on the name
  // alone gives null.
  template <class T>
  T* child(const char* name) { return view->findChild<T*>(QString::fromLatin1(name)); }
};

// Answers the three requests a tab sends when shown. A method without an entry, such as LookupGeo,
// gets no answer, so in these tests places stay unknown unless a test adds one.
MethodScript script_with(const std::vector<std::string>& sockets, const std::string& detail = R"({"on":true})") {
  MethodScript s;
  s.answers["GetConnections"] = reply_result(connections_json(sockets));
  s.answers["GetHostTraffic"] = reply_result("[]");
  s.answers["GetNetworkDetail"] = reply_result(detail);
  return s;
}

TEST(ConnectionsTab, ShowingAsksOnceAndAWindowChangeAsksForTrafficOnce) {
  Tab t(script_with({socket_json(9, "curl", "198.51.100.1", 443)}));
  t.open();
  const auto first = t.sent();
  EXPECT_EQ(count_of(first, "GetConnections"), 1u);
  EXPECT_EQ(count_of(first, "GetHostTraffic"), 1u);
  EXPECT_EQ(count_of(first, "GetNetworkDetail"), 1u);
  // The lookups of places follow the arrival of the sockets. Waiting here lets the next sent()
  // take them out of the way of the exact comparisons below.
  ASSERT_TRUE(t.liveCount(1));

  t.sent();  // the places of the new addresses

  t.client.setSelectedWindow(model::TimeWindow::Last6Hours);
  t.client.setSelectedWindow(model::TimeWindow::Last6Hours);  // the same window again: nothing
  // Comparing the whole list shows two things at once: the repeated window added no second
  // request, and the change did not ask for connections or network detail again.
  EXPECT_EQ(t.sent(), (Methods{"GetHostTraffic"}));

  // In another mode the tab still asks, once per change.
  t.view->setMode(ConnectionsTabView::Mode::Map);
  t.client.setSelectedWindow(model::TimeWindow::Last24Hours);
  EXPECT_EQ(t.sent(), (Methods{"GetHostTraffic"}));

  // Hidden, it asks nothing.
  t.view->hide();
  t.client.setSelectedWindow(model::TimeWindow::LastHour);
  EXPECT_EQ(t.sent(), Methods{});
}

TEST(ConnectionsTab, AnAlertThatMovesTheWindowAsksForTrafficOnce) {
  Tab t(script_with({socket_json(9, "curl", "198.51.100.1", 443)}));
  auto h = t.hooks();
  // The hook picks the window an alert needs. A fixed answer makes the first alert move the window
  // and leaves the second with nothing to move.
  h.alertWindow = [](const model::NewNetworkAlert&, model::TimeWindow, double) { return model::TimeWindow::Last7Days; };
  int inspectors = 0;
  // A bare button takes the inspector's place and its click plays the part of closing. The close
  // function is copied into the click handler, since the parameter is gone once the hook returns.
  h.alertInspector = [&](core::DaemonClient&, const model::NewNetworkAlert&, std::function<void()> close,
                         ConnectionsTabView::OpenConnectionsInTab) -> QWidget* {
    ++inspectors;
    auto* w = new QToolButton;
    w->setObjectName(QStringLiteral("stubInspector"));
    QObject::connect(w, &QToolButton::clicked, w, [close] { close(); });
    return w;
  };
  t.open(std::nullopt, h);
  ASSERT_TRUE(t.liveCount(1));
  // Lets the tab act on the socket that has arrived, so that its lookup is already sent when the
  // next line marks requests as read and cannot turn up in the comparison below.
  t.view->redraw();
  t.sent();
  t.view->chooseAlert(model::NewNetworkAlert{1000, "curl", 64500, std::nullopt});
  EXPECT_EQ(t.client.selectedWindow(), model::TimeWindow::Last7Days);
  // Choosing an alert both moves the window and opens an inspector, and the two together must lead
  // to one request, not one each.
  EXPECT_EQ(t.sent(), (Methods{"GetHostTraffic"}));
  auto* inspector = t.child<QToolButton>("stubInspector");
  ASSERT_NE(inspector, nullptr);
  // The inspector's width is set by the tab: a plain button would not take 360 by itself.
  EXPECT_EQ(inspector->width(), 360);
  // The same window for the next alert: no request; a fresh inspector.
  t.view->chooseAlert(model::NewNetworkAlert{1001, "curl", 64501, std::nullopt});
  EXPECT_EQ(t.sent(), Methods{});
  EXPECT_EQ(inspectors, 2);
  // The click runs the close function given to the hook, which must clear the chosen alert.
  t.child<QToolButton>("stubInspector")->click();
  EXPECT_FALSE(t.view->chosenAlert().has_value());
}

TEST(ConnectionsTab, ElevenHundredAddressesAreLookedUpInThreeRequests) {
  std::vector<std::string> sockets;
  for (int i = 0; i < 1100; ++i) {
    sockets.push_back(socket_json(100, "crawler", "198.18." + std::to_string(i / 250) + "." + std::to_string(i % 250), 443));
  }
  Tab t(script_with(sockets));  // LookupGeo is never answered: every chunk stays asked
  t.open();
  // Drops the requests of showing the tab before the wait for the sockets. Dropping them after the
  // wait could take the lookups with them, which are what is counted below.
  t.sent();
  ASSERT_TRUE(t.liveCount(1100));
  t.view->redraw();
  // With full chunks and a smaller last one, three requests for 1100 addresses mean a chunk of 367
  // to 549 addresses.
  EXPECT_EQ(count_of(t.sent(), "LookupGeo"), 3u);
  // The same addresses again ask nothing more.
  t.view->redraw();
  // No answer has come, so the places are still unknown; the addresses must be remembered as
  // asked, or each redraw would send the three chunks again.
  EXPECT_EQ(count_of(t.sent(), "LookupGeo"), 0u);
}

TEST(ConnectionsTab, MappedAddressesAreLookedUpInTheirIpv4Form) {
  Tab t(script_with({socket_json(9, "curl", "::ffff:198.51.100.7", 443)}));
  t.open();
  t.sent();
  ASSERT_TRUE(t.liveCount(1));
  t.view->redraw();
  // Called for its effect: parsed() below reads the daemon's own record, so the lookup has to have
  // reached the daemon first.
  testing::sent_since(t.client, t.daemon, t.seen);
  bool asked_ipv4 = false;
  for (const auto& request : testing::parsed(t.daemon)) {
    // The array must hold the IPv4 form and nothing else, so asking for the mapped form beside it
    // would fail too. Each LookupGeo overwrites the result, so the last one decides.
    if (request["method"] == "LookupGeo") asked_ipv4 = request["params"]["ips"] == ondac::Json::array({"198.51.100.7"});
  }
  EXPECT_TRUE(asked_ipv4);
}

// One process talking to one host on several ports: the ports column shows the whole list.
TEST(ConnectionsTab, APortListIsShownWhole) {
  // Four sockets with the same pid and address share one row, whose ports cell then holds four
  // numbers.
  Tab t(script_with({
      socket_json(2, "b", "198.51.100.2", 443),
      socket_json(2, "b", "198.51.100.2", 8443),
      socket_json(2, "b", "198.51.100.2", 5228),
      socket_json(2, "b", "198.51.100.2", 49152),
  }));
  t.open();
  ASSERT_TRUE(t.liveCount(4));
  auto* table = t.child<ConnectionTable>("connectionTable");
  ASSERT_NE(table, nullptr);
  const int column = static_cast<int>(ConnectionColumn::Ports);
  int widest = 0;
  // Rows may stand at the top or under a section, so the walk keeps a stack of parents and visits
  // each level. An invalid index stands for the top level.
  std::vector<QModelIndex> parents{QModelIndex()};
  while (!parents.empty()) {
    const QModelIndex parent = parents.back();
    parents.pop_back();
    for (int r = 0; r < table->model()->rowCount(parent); ++r) {
      const QString ports = table->model()->index(r, column, parent).data().toString();
      // Measured in the table's own font, so the comparison with the column's width holds whatever
      // font the machine has.
      widest = std::max(widest, table->fontMetrics().horizontalAdvance(ports));
      if (table->model()->rowCount(table->model()->index(r, 0, parent)) > 0) {
        parents.push_back(table->model()->index(r, 0, parent));
      }
    }
  }
  // Guards the next check: a cell shortened to two ports would fit a narrow column easily, so the
  // widest text must first be shown to be longer than two ports.
  EXPECT_GT(widest, table->fontMetrics().horizontalAdvance(QStringLiteral("443, 5228")));
  EXPECT_GE(table->header()->sectionSize(column), widest + 8);
}

// In a window of the default size (the tab gets 935 of its 1120 points) every column stands
// inside the table's view: none is cut behind a sideways scroll.
TEST(ConnectionsTab, EveryColumnFitsTheViewOfADefaultWindow) {
  Tab t(script_with({socket_json(2, "b", "198.51.100.2", 443), socket_json(3, "c", "198.51.100.3", 80)}));
  t.open();
  ASSERT_TRUE(t.liveCount(2));
  t.view->resize(935, 500);
  // A resize reaches the inner widgets through events, and handling one may post another, so
  // several rounds run before anything is measured.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  auto* table = t.child<ConnectionTable>("connectionTable");
  ASSERT_NE(table, nullptr);
  // A maximum of 0 means there is nothing to scroll to sideways.
  EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
  const int last = kConnectionColumns - 1;
  // The right edge of the last column, as its left edge within the viewport plus its width.
  const int right = table->header()->sectionViewportPosition(last) + table->header()->sectionSize(last);
  EXPECT_LE(right, table->viewport()->width());
  for (int c = 0; c < kConnectionColumns; ++c) {
    // Fitting the view must not be bought by squeezing a column below its minimum. The column
    // number is printed on failure.
    EXPECT_GE(table->header()->sectionSize(c), connection_column(ConnectionColumn(c)).minimumWidth) << c;
  }
}

// A process with a 200-character name holding a dozen ports: its name is cut within its column,
// and its long port list takes only the room the other columns leave, so Traffic still stands
// inside the view of a default window.
TEST(ConnectionsTab, ALongNameAndAWidePortListLeaveTrafficInView) {
  // Parentheses are needed here: they give 200 copies of the letter, while braces would make a
  // list of two characters.
  const std::string long_name(200, 'n');
  std::vector<std::string> sockets;
  // Twelve ports of one pid and address, so they gather in a single ports cell. The socket added
  // below makes 13 in all, the count waited for.
  for (int port : {443, 8443, 5228, 49152, 49153, 49154, 49155, 49156, 49157, 49158, 49159, 49160}) {
    sockets.push_back(socket_json(2, long_name, "198.51.100.2", port));
  }
  sockets.push_back(socket_json(3, "c", "198.51.100.3", 80));
  Tab t(script_with(sockets));
  t.open();
  ASSERT_TRUE(t.liveCount(sockets.size()));
  t.view->resize(935, 500);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  auto* table = t.child<ConnectionTable>("connectionTable");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
  const int last = kConnectionColumns - 1;
  const int right = table->header()->sectionViewportPosition(last) + table->header()->sectionSize(last);
  EXPECT_LE(right, table->viewport()->width());
  // Standing inside the view is not enough, as a column of no width would do that too; it must
  // keep its minimum.
  EXPECT_GE(table->header()->sectionSize(last), connection_column(ConnectionColumn::Traffic).minimumWidth);
  // The long name's cell is no wider than its column, which is no wider than the view.
  const int process = static_cast<int>(ConnectionColumn::Process);
  // The name of 200 letters must not widen its column past the ideal width, or it would take the
  // room from the columns after it.
  EXPECT_LE(table->header()->sectionSize(process), connection_column(ConnectionColumn::Process).idealWidth);
  // Where the view is wide enough, the list is whole again.
  t.view->resize(1600, 500);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const int ports = static_cast<int>(ConnectionColumn::Ports);
  // At 1600 the ports column may grow again, which shows that its width follows the view and was
  // not fixed by the earlier narrow layout.
  EXPECT_GE(table->header()->sectionSize(ports), 200);
}

// Matches are parts of the text: 443, 8443 and 4430 match by port and 2001:db8::443 by address,
// which makes four. The other three sockets use port 80 and have no 443 in their addresses.
TEST(ConnectionsTab, SearchingFor443MatchesPortsAndAddresses) {
  Tab t(script_with({
      socket_json(1, "a", "198.51.100.1", 443),
      socket_json(2, "b", "198.51.100.2", 8443),
      socket_json(3, "c", "198.51.100.3", 4430),
      socket_json(4, "d", "2001:db8::443", 80),
      socket_json(5, "e", "198.51.100.5", 80),
      socket_json(6, "Apple", "198.51.100.6", 80),
      socket_json(7, "f", "203.0.113.8", 80),
  }));
  t.open();
  ASSERT_TRUE(t.liveCount(7));
  t.view->setSearchText(QStringLiteral("443"));
  EXPECT_EQ(t.view->filteredConnections().size(), 4u);
  // The header counts what the filter leaves, not all seven sockets. Each match has its own pid
  // and address, so both numbers are 4.
  EXPECT_EQ(t.child<QLabel>("connectionCount")->text(), QStringLiteral("4 connections to 4 process–host pairs"));

  // A name asked while searching arrives later and then matches, in any case.
  t.view->setSearchText(QStringLiteral("APPLE"));
  // Names are resolved in the background, so the match on apple-edge.example cannot be checked
  // until its lookup is done.
  ASSERT_TRUE(testing::run_until([&] { return !t.hosts.isPending("203.0.113.8"); }));
  std::vector<std::int32_t> pids;
  for (const auto& s : t.view->filteredConnections()) pids.push_back(s.pid);
  // Pid 6 matches by its process name "Apple" and pid 7 by the resolved name of its host, both
  // regardless of case.
  EXPECT_EQ(pids, (std::vector<std::int32_t>{6, 7}));
  // An address matches only as written.
  t.view->setSearchText(QStringLiteral("DB8"));
  // The address 2001:db8::443 holds "db8" in lower case. Ignoring case applies to names and not to
  // addresses, so nothing is left.
  EXPECT_TRUE(t.view->filteredConnections().empty());
}

TEST(ConnectionsTab, TheOffNoteShowsOnlyWhenDetailIsKnownOff) {
  // Each pair holds the daemon's answer and whether the note must then be visible.
  for (const auto& [detail, shown] : {std::pair{std::string(R"({"on":false})"), true},
                                      std::pair{std::string(R"({"on":true})"), false}}) {
    Tab t(script_with({}, detail));
    t.open();
    auto* note = t.child<QWidget>("detailOffNote");
    ASSERT_NE(note, nullptr);
    // The answer has not been handled yet, so the client has no value. Unknown must not be treated
    // as off, or the note would flash up each time the tab opens.
    EXPECT_FALSE(note->isVisible());  // not known yet
    ASSERT_TRUE(testing::run_until([&] { return t.client.networkDetail().has_value(); }));
    // Brings the widgets up to date with the answer now, so the checks need not wait for the view
    // to redraw by itself.
    t.view->redraw();
    EXPECT_EQ(note->isVisible(), shown) << detail;
    // No sockets: the empty state, and the count says zero.
    EXPECT_TRUE(t.child<QWidget>("noConnections")->isVisible());
    EXPECT_EQ(t.child<QLabel>("connectionCount")->text(), QStringLiteral("0 connections to 0 process–host pairs"));
  }
}

TEST(ConnectionsTab, AFocusFiltersUntilItsChipIsCleared) {
  // Three names that are easy to mix up: two differ in case alone, and the third begins with the
  // first. The focus on "Safari" must match the whole name exactly and leave one.
  Tab t(script_with({socket_json(1, "Safari", "198.51.100.1", 443), socket_json(2, "safari", "198.51.100.1", 443),
                     socket_json(3, "Safari Web Content", "198.51.100.2", 443)}));
  model::ConnectionsFocus focus;
  focus.id[0] = 1;
  focus.process = "Safari";
  t.open(focus);
  ASSERT_TRUE(t.liveCount(3));
  t.view->redraw();
  EXPECT_EQ(t.view->filteredConnections().size(), 1u);
  auto* chip = t.child<QWidget>("processChip");
  EXPECT_TRUE(chip->isVisible());
  // The chip takes the place of the process menu while a process is set, and clearing it brings
  // the menu back.
  EXPECT_FALSE(t.child<QToolButton>("processMenu")->isVisible());
  EXPECT_FALSE(t.child<QWidget>("hostChip")->isVisible());
  auto* clear = chip->findChild<QToolButton*>(QStringLiteral("removeFilter"));
  // The button is found by object name, so its accessible name is checked apart: it is what tells
  // a screen reader which filter goes away.
  EXPECT_EQ(clear->accessibleName(), QStringLiteral("Remove filter: Safari"));
  clear->click();
  EXPECT_EQ(t.view->filteredConnections().size(), 3u);
  EXPECT_TRUE(t.child<QToolButton>("processMenu")->isVisible());

  // The process menu lists every live name, even while a search hides some.
  t.view->setSearchText(QStringLiteral("Content"));
  QStringList items;
  for (auto* a : t.child<QToolButton>("processMenu")->menu()->actions()) {
    if (!a->isSeparator()) items << a->text();
  }
  // Separators are skipped above, as they have no text. The names are sorted with case counted, so
  // "Safari Web Content" comes before "safari".
  EXPECT_EQ(items, (QStringList{"All Processes", "Safari", "Safari Web Content", "safari"}));

  // Opening connections from an inspector: table mode, both chips, no search.
  t.view->setMode(ConnectionsTabView::Mode::Map);
  t.view->openConnections("safari", "198.51.100.1");
  EXPECT_EQ(t.view->mode(), ConnectionsTabView::Mode::Table);
  EXPECT_TRUE(t.view->searchText().isEmpty());
  EXPECT_TRUE(t.child<QWidget>("hostChip")->isVisible());
  // Both filters must hold: pid 1 has the same host but is "Safari", and pid 3 differs in both, so
  // pid 2 is left.
  EXPECT_EQ(t.view->filteredConnections().size(), 1u);
}

// Process names come from outside the app, so markup in them must appear as typed characters
// wherever they are shown: in the chip, the table and the menu.
TEST(ConnectionsTab, OutsideTextsShowLiterally) {
  Tab t(script_with({socket_json(1, "<b>&x", "198.51.100.1", 443)}));
  model::ConnectionsFocus focus;
  focus.process = "<b>&x";
  t.open(focus);
  ASSERT_TRUE(t.liveCount(1));
  t.view->redraw();
  auto* chip_text = t.child<QWidget>("processChip")->findChild<QLabel*>();
  // Left to itself, a QLabel guesses whether its text is rich text, and would then take <b> as a
  // tag.
  EXPECT_EQ(chip_text->textFormat(), Qt::PlainText);
  EXPECT_EQ(chip_text->text(), QStringLiteral("<b>&x"));
  const auto& model = t.view->table()->tableModel();
  EXPECT_EQ(model.index(0, static_cast<int>(ConnectionColumn::Process)).data().toString(), QStringLiteral("<b>&x"));
  QStringList items;
  for (auto* a : t.child<QToolButton>("processMenu")->menu()->actions()) items << a->text();
  // A menu takes a single & as the mark of a shortcut key and hides it. Doubling it makes the menu
  // draw one.
  EXPECT_TRUE(items.contains(QStringLiteral("<b>&&x")));
}

TEST(ConnectionsTab, SectionsKeepTheirOrderAndTheirRowsFollowIds) {
  std::vector<std::string> sockets;
  for (int i = 0; i < 5; ++i) sockets.push_back(socket_json(1, "alpha", "198.51.100.1", 443));
  for (int i = 0; i < 9; ++i) sockets.push_back(socket_json(2, "beta", "198.51.100.2", 443));
  sockets.push_back(socket_json(3, "beta", "198.51.100.2", 80, "Udp", "Closed"));
  Tab t(script_with(sockets));
  t.open();
  ASSERT_TRUE(t.liveCount(15));
  t.view->setGrouping(model::GroupDimension::Host);
  EXPECT_EQ(t.child<QToolButton>("groupMenu")->text(), QStringLiteral("Group: Host"));
  t.view->setSortOrder({{model::ConnectionSortKey::Sockets, true}});
  auto* table = t.view->table();
  const auto& model = table->tableModel();
  ASSERT_EQ(model.rowCount(), 2);
  // The sort puts the row with 1 socket before the one with 9, yet the section with 10 sockets
  // stands before the one with 5. The sort key therefore orders rows within a section and does not
  // reorder the sections.
  EXPECT_EQ(model.index(0, 0).data(ConnectionTableModel::RowIdRole).toString(), QStringLiteral("section-198.51.100.2"));
  // Pids 2 and 3 are both named "beta", so the section counts process names and not pids.
  EXPECT_EQ(model.index(0, static_cast<int>(ConnectionColumn::Process)).data().toString(), QStringLiteral("1 process"));
  const QModelIndex first = model.index(0, 0);
  EXPECT_TRUE(table->isExpanded(first));
  EXPECT_EQ(model.index(0, 0, first).data(ConnectionTableModel::RowIdRole).toString(), QStringLiteral("3-198.51.100.2"));
  EXPECT_EQ(model.index(0, static_cast<int>(ConnectionColumn::Protocol), first).data().toString(), QStringLiteral("UDP"));

  // The user closes a section and picks a row; a redraw with a new order keeps both by id.
  table->collapse(first);
  table->selectId("1-198.51.100.1");
  t.view->setSortOrder({{model::ConnectionSortKey::Sockets, false}});
  // The index is looked up by id again, because a QModelIndex such as "first" must not be used
  // once the model has been reset.
  EXPECT_FALSE(table->isExpanded(table->tableModel().indexOf("section-198.51.100.2")));
  EXPECT_TRUE(table->isExpanded(table->tableModel().indexOf("section-198.51.100.1")));
  EXPECT_EQ(table->selectedId(), std::optional<std::string>("1-198.51.100.1"));
  // The current index is apart from the selection in Qt and sets where the arrow keys start, so it
  // has to follow the id as well.
  EXPECT_EQ(table->currentIndex(), table->tableModel().indexOf("1-198.51.100.1"));

  // Switching modes keeps the grouping.
  t.view->setMode(ConnectionsTabView::Mode::Map);
  t.view->setMode(ConnectionsTabView::Mode::Table);
  EXPECT_EQ(t.child<QToolButton>("groupMenu")->text(), QStringLiteral("Group: Host"));

  // The row menu opens on a leaf row only.
  EXPECT_FALSE(table->openRowMenu(table->tableModel().indexOf("section-198.51.100.1"), {}));
  EXPECT_TRUE(table->openRowMenu(table->tableModel().indexOf("2-198.51.100.2"), {}));
  // One entry after two calls: the refused call on the section did not reach the hook.
  ASSERT_EQ(t.menus.size(), 1u);
  EXPECT_EQ(t.menus[0], (std::pair<std::int32_t, QString>{2, QStringLiteral("beta")}));
}

TEST(ConnectionsTab, RowsInTheirPlacesAnnounceOnlyTheCellsThatShowSomethingNew) {
  // Builds a row of one process with a pid and no children, unlike the section below, which has
  // children and no pid.
  const auto leaf = [](std::string id, std::int32_t pid, std::string name, std::uint64_t in) {
    model::ConnectionRow r;
    r.id = std::move(id);
    r.group = model::ConnectionGroup{};
    r.group->pid = pid;
    r.process_name = std::move(name);
    r.bytes_in = in;
    r.sockets = 1;
    return r;
  };
  model::ConnectionRow section;
  section.id = "section-a";
  section.children = std::vector{leaf("1-a", 1, "curl", 10), leaf("2-a", 2, "wget", 20)};
  std::vector<model::ConnectionRow> rows{section, leaf("3-b", 3, "ssh", 5)};
  const auto listed = [](std::int32_t pid, std::string name) {
    model::ProcessSample sample;
    sample.pid = pid;
    sample.name = std::move(name);
    return std::vector<model::ProcessSample>{sample};
  };
  // Held in an optional so that emplace() can later replace the names in the same place. The model
  // then gets the same pointer with other contents, and must notice the change from the contents.
  std::optional<model::ProcessNames> names;
  names.emplace(listed(3, "ssh"), std::vector<model::ProcessView::DisplayName>{});

  ConnectionTableModel table;
  int resets = 0;
  std::vector<std::pair<int, int>> cells;  // (row, its section's row or -1)
  // These two connections record what a view would hear, so the test can compare it with the
  // change that setRows() returns.
  QObject::connect(&table, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(&table, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
    EXPECT_EQ(from.row(), to.row());
    // Each signal must cover one row from its first column to its last, so the row number and its
    // parent are enough to describe it.
    EXPECT_EQ(from.column(), 0);
    EXPECT_EQ(to.column(), kConnectionColumns - 1);
    cells.emplace_back(from.row(), from.parent().isValid() ? from.parent().row() : -1);
  });
  const auto window = model::TimeWindow::LastHour;
  using Change = ConnectionTableModel::Change;
  EXPECT_EQ(table.setRows(rows, nullptr, &*names, window), Change::Reset);
  // The same rows again, as most pushes bring: nothing to lay out or paint.
  EXPECT_EQ(table.setRows(rows, nullptr, &*names, window), Change::None);
  // No signal at all may come from equal rows: a view would repaint for it.
  EXPECT_TRUE(cells.empty());
  // New figures on one leaf and its section: those two rows, and they read the new figure.
  (*rows[0].children)[1].bytes_in = 4096;
  // Keeps the section's figure equal to its children's sum: 10 from the first leaf and 4096 from
  // the second.
  rows[0].bytes_in = 4106;
  EXPECT_EQ(table.setRows(rows, nullptr, &*names, window), Change::Cells);
  // The section comes first as top row 0, then the leaf as row 1 under it. The leaf with pid 1 and
  // the top row of pid 3 are unchanged and stay silent.
  EXPECT_EQ(cells, (std::vector<std::pair<int, int>>{{0, -1}, {1, 0}}));
  const int traffic = static_cast<int>(ConnectionColumn::Traffic);
  EXPECT_EQ(table.index(1, traffic, table.index(0, 0)).data().toString(), traffic_text(4096, 0));
  // The process list renames a pid in place: that row shows a new name with the same row.
  cells.clear();
  names.emplace(listed(3, "ssh: git"), std::vector<model::ProcessView::DisplayName>{});
  EXPECT_EQ(table.setRows(rows, nullptr, &*names, window), Change::Cells);
  // Pid 3 is top row 1. Its ConnectionRow has not changed, so comparing rows alone would miss
  // this; the shown name has to be compared as well.
  EXPECT_EQ(cells, (std::vector<std::pair<int, int>>{{1, -1}}));
  EXPECT_EQ(resets, 1);
  // Rows that move, a row more, or another window: one reset each.
  std::swap(rows[0], rows[1]);
  // After the swap each place holds a row with another id. Announcing cells would leave a view's
  // selection and open sections on the wrong rows, so the model resets.
  EXPECT_EQ(table.setRows(rows, nullptr, &*names, window), Change::Reset);
  rows.push_back(leaf("4-c", 4, "nc", 1));
  EXPECT_EQ(table.setRows(rows, nullptr, &*names, window), Change::Reset);
  // The rows are equal here, so the window by itself must count as a change.
  EXPECT_EQ(table.setRows(rows, nullptr, &*names, model::TimeWindow::Last6Hours), Change::Reset);
  // One reset from the first filling and three from the changes after it.
  EXPECT_EQ(resets, 4);
  EXPECT_EQ(table.rows(), rows);
}

TEST(ConnectionsTab, AHeaderClickPutsItsKeyFirstAndASecondTurnsIt) {
  Tab t(script_with({}));
  t.open();
  t.view->sortBy(model::ConnectionSortKey::Traffic);
  // The clicked key is put in front of the Process key instead of replacing it, so rows with equal
  // traffic still have a settled order.
  EXPECT_EQ(t.view->sortOrder(), (model::ConnectionSortOrder{{model::ConnectionSortKey::Traffic, true},
                                                             {model::ConnectionSortKey::Process, true}}));
  t.view->sortBy(model::ConnectionSortKey::Traffic);
  // A second click on the key already in front turns its direction and does not add it again.
  EXPECT_EQ(t.view->sortOrder().front(), (model::ConnectionSort{model::ConnectionSortKey::Traffic, false}));
}

TEST(ConnectionsTab, CellTexts) {
  // No traffic either way reads as a dash, so it cannot be taken for a measured figure.
  EXPECT_EQ(traffic_text(0, 0), QStringLiteral("—"));
  // A KB is 1024 bytes here: 2048 gives 2 KB, and 10 stays in bytes.
  EXPECT_EQ(traffic_text(2048, 10), QStringLiteral("↓ 2 KB  ↑ 10 B"));
  model::ConnectionRow row;
  row.process_name = "curl";
  // The figure belongs to the program and host together, so the help must name the program and the
  // window, or the row would seem to claim it for its own sockets.
  EXPECT_EQ(traffic_help(row, model::TimeWindow::Last6Hours),
            QStringLiteral("Received and sent over 6h by every curl process with this host together, not this "
                           "row's sockets alone"));
  ConnectionTableModel table;
  EXPECT_TRUE(table.headerData(static_cast<int>(ConnectionColumn::Traffic), Qt::Horizontal, Qt::ToolTipRole)
                  .toString()
                  .contains(QStringLiteral("each program's total with the host")));
  EXPECT_EQ(ConnectionsTabView::modeFromTitle(QStringLiteral("Map")), ConnectionsTabView::Mode::Map);
  // Titles match exactly, case included; an unknown one gives no mode instead of a default.
  EXPECT_EQ(ConnectionsTabView::modeFromTitle(QStringLiteral("map")), std::nullopt);
}

TEST(ConnectionsTab, LiveOnlyWhileConnected) {
  Tab t(script_with({}));
  t.open();
  t.view->redraw();
  auto* live = t.child<QLabel>("liveLabel");
  EXPECT_EQ(live->text(), QStringLiteral("Live"));
  t.client.disconnect();
  // The client's state may change a little after the call, so the test waits for it before
  // redrawing the label.
  ASSERT_TRUE(testing::run_until([&] { return !t.client.isConnected(); }));
  t.view->redraw();
  EXPECT_EQ(live->text(), QStringLiteral("Not connected"));
}

TEST(ConnectionsTab, TheFixtureFillsTheTable) {
  const auto fixture = testkit::connections_fixture();
  MethodScript s;
  for (const auto& [method, result] : fixture.results) s.answers[method] = reply_result(result);
  Tab t(s);
  t.open();
  ASSERT_TRUE(t.liveCount(14));
  // Places and traffic come in separate answers, after the sockets, and the row checked below
  // needs both.
  ASSERT_TRUE(testing::run_until([&] { return !t.client.places().empty() && !t.client.topHosts().empty(); }));
  t.view->redraw();
  // There are fewer pairs than sockets because sockets with the same process and host count as one
  // pair.
  EXPECT_EQ(t.child<QLabel>("connectionCount")->text(), QStringLiteral("14 connections to 11 process–host pairs"));
  const auto& model = t.view->table()->tableModel();
  // A row's id is its pid and its address as sent, joined by a hyphen, so the mapped form must be
  // used to find it.
  const QModelIndex dropbox = model.indexOf("7007-::ffff:162.125.19.131");
  ASSERT_TRUE(dropbox.isValid());
  // The mapped address finds its place and its traffic under the IPv4 form, and shows as sent.
  EXPECT_EQ(dropbox.data().toString(), QStringLiteral("::ffff:162.125.19.131"));
  EXPECT_EQ(model.index(dropbox.row(), static_cast<int>(ConnectionColumn::Organization)).data().toString(),
            QStringLiteral("Dropbox, Inc. · AS19679"));
  EXPECT_NE(model.index(dropbox.row(), static_cast<int>(ConnectionColumn::Traffic)).data().toString(), QStringLiteral("—"));

  // The AS link of a row opens its page through the desktop's URL handler.
  testkit::UrlRecorder urls;
  auto* table = t.view->table();
  const QModelIndex org = model.index(dropbox.row(), static_cast<int>(ConnectionColumn::Organization));
  // The cell must be scrolled into view first, as the click needs a rectangle inside the visible
  // part of the table.
  table->scrollTo(org);
  // Rebuilds the font, state and cell rectangle that the delegate works from, so the link's place
  // comes from the delegate's own calculation.
  QStyleOptionViewItem option;
  option.initFrom(table->viewport());
  option.rect = table->visualRect(org);
  const QRect link = ConnectionCellDelegate::asLinkRect(option, org);
  ASSERT_FALSE(link.isEmpty());
  EXPECT_EQ(org.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Open AS19679 details"));
  // A click is a press followed by a release. The release names the left button as its cause but
  // reports no button held, as Qt does for real events.
  for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent click(type, QPointF(link.center()), table->viewport()->mapToGlobal(QPointF(link.center())),
                      Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    // Item views take mouse events on their viewport, whose coordinates the link rectangle uses.
    QApplication::sendEvent(table->viewport(), &click);
  }
  // Two events were sent, so a count of one shows that press and release do not each open the
  // page.
  ASSERT_EQ(urls.opened().size(), 1);
  EXPECT_TRUE(urls.opened()[0].toString().endsWith(QStringLiteral("/AS19679")));
}

TEST(ConnectionsTab, TheSearchFieldFiltersAndAFocusClearsIt) {
  Tab t(script_with({socket_json(1, "curl", "198.51.100.1", 443), socket_json(2, "wget", "198.51.100.2", 80)}));
  t.open();
  ASSERT_TRUE(t.liveCount(2));
  auto* field = t.child<SearchField>("connectionSearch");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->prompt(), QStringLiteral("Filter connections"));
  field->lineEdit()->setFocus();
  field->lineEdit()->insert(QStringLiteral("wge"));  // as typed: textEdited follows
  EXPECT_EQ(t.view->searchText(), QStringLiteral("wge"));
  // The label keeps the plural for one.
  EXPECT_EQ(t.child<QLabel>("connectionCount")->text(), QStringLiteral("1 connections to 1 process–host pairs"));
  model::ConnectionsFocus focus;
  focus.host = "198.51.100.1";
  // The focus is on the host of "curl". If the search "wge" stayed, the two filters together would
  // match nothing.
  t.view->applyFocus(focus);
  EXPECT_TRUE(field->text().isEmpty());
  t.view->redraw();
  EXPECT_EQ(t.view->filteredConnections().size(), 1u);
  EXPECT_TRUE(t.child<QWidget>("hostChip")->isVisible());
}

// The main window hands a new focus to the tab it shows, without building it again or asking again.
TEST(ConnectionsTab, ANewFocusReachesTheShownTab) {
  testing::FakeDaemon daemon(by_method, script_with({socket_json(1, "curl", "198.51.100.1", 443)}));
  core::DaemonClient client;
  client.setSocketPath(QString::fromStdString(daemon.socket_path()));
  core::HostNames hosts([](const std::string&) { return std::optional<std::string>(); });
  MainWindow::Hooks hooks;
  hooks.which = [](const QString&) { return QString(); };
  ConnectionsTabView::Hooks tab_hooks;
  tab_hooks.hosts = &hosts;
  // The tab is built by the entry the app uses, so the window and the tab are tested together
  // instead of through Tab.
  hooks.tabs[AppTab::Connections] = connections_tab_entry(tab_hooks);
  MainWindow window(client, hooks);
  window.show();
  client.connect();
  ASSERT_TRUE(testing::run_until([&] { return client.isConnected(); }));
  std::size_t seen = 0;
  // Marks the requests of connecting as read, so the counts below cover what selecting the tab
  // sent.
  testing::sent_since(client, daemon, seen);

  window.selectTab(AppTab::Connections);
  const auto sent = testing::sent_since(client, daemon, seen);
  EXPECT_EQ(count_of(sent, "GetConnections"), 1u);
  EXPECT_EQ(count_of(sent, "GetHostTraffic"), 1u);
  auto* tab = qobject_cast<ConnectionsTabView*>(window.tabView());
  ASSERT_NE(tab, nullptr);

  window.openConnections(QStringLiteral("curl"), std::nullopt);
  // The same pointer shows that the window reused the tab. A rebuilt one would also lose its
  // search, grouping and sort order.
  EXPECT_EQ(window.tabView(), tab);
  EXPECT_EQ(tab->filter().process, std::optional<std::string>("curl"));
  window.openConnections(QStringLiteral("curl"), std::nullopt);  // the same filter again is a new request
  EXPECT_EQ(tab->focusRequest()->process, std::optional<std::string>("curl"));
  // A focus only filters what the client already holds, so neither call may send a request.
  EXPECT_EQ(testing::sent_since(client, daemon, seen), Methods{});

  // Refresh is unchanged: the window's own requests for the tab.
  window.refresh();
  const auto refreshed = testing::sent_since(client, daemon, seen);
  EXPECT_EQ(count_of(refreshed, "GetConnections"), 1u);
  EXPECT_EQ(count_of(refreshed, "GetHostTraffic"), 1u);
}

// The app's tab: the card marks the alert under investigation until its inspector closes, and the
// table's row menu and the inspector's per-pid menus are the process menu over one digest cache.
TEST(ConnectionsTab, TheAppsAlertInspectorMarksTheCardAndFillsTheProcessMenus) {
  auto script = script_with({socket_json(4242, "curl", "198.51.100.1", 443)});
  // The alerts carry a process name and no pid. The second has no "org" and no live process, so it
  // also covers an alert with little known about it.
  script.answers["GetNewNetworks"] = reply_result(
      R"([{"at":1700000000,"process":"curl","asn":64500,"org":"Example Net"},{"at":1700000100,"process":"worker","asn":64501}])");
  // The app may act: the menus offer sampling.
  script.answers["GetActionSettings"] = reply_result(
      R"({"settings":{"background":{"enabled":true,"cli":false},"terminate":{"enabled":true,"cli":false},)"
      R"("pause":{"enabled":true,"cli":false},"stop_backup":{"enabled":true,"cli":false},)"
      R"("purge":{"enabled":true,"cli":false}},"caller":"app"})");
  testing::FakeDaemon daemon(by_method, std::move(script));
  core::DaemonClient client;
  client.setSocketPath(QString::fromStdString(daemon.socket_path()));
  core::HostNames hosts([](const std::string&) { return std::optional<std::string>(); });
  MainWindow::Hooks hooks;
  hooks.which = [](const QString&) { return QString(); };
  ConnectionsTabView::Hooks tab_hooks;
  tab_hooks.hosts = &hosts;
  tab_hooks.locale = "en_US";
  hooks.tabs[AppTab::Connections] = connections_tab_entry(tab_hooks);
  MainWindow window(client, hooks);
  window.resize(1400, 800);
  window.show();
  client.connect();
  ASSERT_TRUE(testing::run_until([&] { return client.isConnected(); }));
  // Puts curl into the client's process list under the pid its socket has, so that pid 4242 is
  // known by name when the inspector looks for processes to offer.
  model::ScoredProcess curl;
  curl.sample.pid = 4242;
  curl.sample.name = "curl";
  client.setTopProcesses({curl});
  client.fetchNewNetworks();
  client.fetchActionSettings();
  // Both answers must be in before the tab is built and its menus are filled: the card needs the
  // alerts, and the menu needs the settings.
  ASSERT_TRUE(testing::run_until([&] { return client.newNetworks().size() == 2 && client.remedySettings(); }));
  window.selectTab(AppTab::Connections);
  auto* tab = qobject_cast<ConnectionsTabView*>(window.tabView());
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(testing::run_until([&] { return client.liveConnections().size() == 1; }));
  tab->redraw();

  auto* card = tab->findChild<NewNetworksCard*>();
  ASSERT_NE(card, nullptr);
  card->findChildren<QPushButton*>(QStringLiteral("investigate"))[0]->click();
  ASSERT_TRUE(tab->chosenAlert().has_value());
  // The card and the tab each hold the chosen alert, and the two must agree.
  EXPECT_EQ(card->selected(), tab->chosenAlert());
  auto* inspector = tab->findChild<NetworkAlertInspectorView*>();
  ASSERT_NE(inspector, nullptr);

  // The per-pid menu holds the process menu, filled when it opens and filled again, not twice.
  auto* investigate = inspector->findChild<QToolButton*>(QStringLiteral("investigateMenu"));
  ASSERT_NE(investigate, nullptr);
  const auto subs = investigate->menu()->actions();
  // One entry for each pid found under the alert's name, here 4242 alone.
  ASSERT_EQ(subs.size(), 1);
  QMenu* pid_menu = subs[0]->menu();
  ASSERT_NE(pid_menu, nullptr);
  for (int round = 0; round < 2; ++round) {
    // Sent by hand, the signal fills the menu as opening would, without a popup on the screen.
    emit pid_menu->aboutToShow();
    QStringList titles;
    for (auto* a : pid_menu->actions()) titles << a->text();
    // A count of exactly 1 in both rounds shows that filling clears the old entries; adding to
    // them would give 2 the second time.
    EXPECT_EQ(titles.count(QStringLiteral("Sample for 10 s")), 1) << titles.join(QLatin1Char('|')).toStdString();
  }
  const auto fillers = pid_menu->findChildren<ProcessMenuFiller*>();
  ASSERT_EQ(fillers.size(), 1);
  EXPECT_EQ(fillers[0]->pid(), 4242);
  // Compares addresses: both menus must hold the one shared cache, so that a digest worked out
  // through one is there for the other.
  EXPECT_EQ(fillers[0]->actions().hashes, &core::ExecutableHashes::shared());

  // The table's row menu uses the same cache.
  auto* table = tab->table();
  QModelIndex leaf;
  // Finds the first leaf whether or not the table is grouped: a top row without children is one
  // itself, otherwise its first child is taken.
  for (int r = 0; r < table->model()->rowCount() && !leaf.isValid(); ++r) {
    const auto index = table->model()->index(r, 0);
    if (table->model()->rowCount(index) == 0) leaf = index;
    for (int c = 0; c < table->model()->rowCount(index) && !leaf.isValid(); ++c) leaf = table->model()->index(c, 0, index);
  }
  ASSERT_TRUE(leaf.isValid());
  ASSERT_TRUE(table->openRowMenu(leaf, QPoint(10, 10)));
  // The call above returns while the menu is still open, so it can be inspected here and has to be
  // closed below.
  auto* row_menu = tab->findChild<ProcessMenu*>();
  ASSERT_NE(row_menu, nullptr);
  const auto* row_filler = row_menu->findChild<ProcessMenuFiller*>();
  ASSERT_NE(row_filler, nullptr);
  EXPECT_EQ(row_filler->actions().hashes, &core::ExecutableHashes::shared());
  row_menu->close();

  // Closing the inspector leaves no alert marked; choosing another marks that one.
  tab->closeAlert();
  EXPECT_EQ(card->selected(), std::nullopt);
  // The buttons follow the order of the alerts in the answer, so the second one belongs to
  // "worker".
  card->findChildren<QPushButton*>(QStringLiteral("investigate"))[1]->click();
  EXPECT_EQ(card->selected()->process, "worker");
}

}  // namespace
}  // namespace ondara::ui
