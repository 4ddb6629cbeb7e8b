/*
 * Drives the process list, its table and its search field as a user would, and checks what is
 * shown and what is sent to the daemon. Most cases connect a real client to a fake daemon,
 * subscribe, show the list and then run the event loop until the reply has been applied. The
 * requests the daemon received are then read back in batches, each batch holding those that came
 * since the last reading. That makes order important: a batch must be drained before the action
 * whose requests are to be counted. Cases about focus also wait for an active window, and some
 * compare grabbed pixels.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "../shell/shell_test_support.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/ui/kit/search_field.hpp"
#include "ondara/ui/kit/segmented_control.hpp"
#include "ondara/ui/monitor/process_list_view.hpp"
#include "ondara/ui/monitor/process_table.hpp"
#include "process_list_support.hpp"

namespace ondara::ui {
namespace {

using namespace std::chrono_literals;
using ondac::cli::testing::MethodScript;
using ondac::cli::testing::reply_error;
using ondac::cli::testing::reply_result;
using testing::FakeDaemon;
using testing::row_json;
// Qualified, as other tests of this binary have a run_until of their own.
using testing::send_key;
using testing::view_json;

TEST(SearchField, TypingAndClearingAreTheUsersOwnChanges) {
  SearchField field(QStringLiteral("Filter"));
  // isVisible is false for children of a window that isn't shown, so the clear button can be
  // judged only after this.
  field.show();
  std::vector<QString> edits;
  QObject::connect(&field, &SearchField::textEdited, [&](const QString& t) { edits.push_back(t); });
  EXPECT_EQ(field.lineEdit()->placeholderText(), QStringLiteral("Filter"));
  EXPECT_FALSE(field.clearButton()->isVisible()) << "nothing to clear";
  send_key(*field.lineEdit(), Qt::Key_A, QStringLiteral("a"));
  EXPECT_TRUE(field.clearButton()->isVisible());
  EXPECT_EQ(field.clearButton()->accessibleName(), QStringLiteral("Clear filter"));
  field.clearButton()->click();
  EXPECT_EQ(field.text(), QString());
  EXPECT_FALSE(field.clearButton()->isVisible());
  field.setText(QStringLiteral("from code"));  // silent
  EXPECT_TRUE(field.clearButton()->isVisible());
  // Two edits, from the key and the clear button. Setting the text from code brought the clear
  // button back but added no third entry.
  EXPECT_EQ(edits, (std::vector<QString>{QStringLiteral("a"), QString()}));
}

// A real client on a fake daemon that answers every SetProcessView with `view` (or refuses it).
struct Live {
  // Declared before the client, so it is destroyed after it: the client goes away while its daemon
  // still exists.
  std::unique_ptr<FakeDaemon> daemon;
  core::DaemonClient client;
  std::size_t seen = 0;

  // A refusal takes precedence over a view. With neither, no answer to SetProcessView is scripted
  // at all.
  explicit Live(std::optional<std::string> view, bool refuse = false) {
    MethodScript script;
    if (refuse) {
      script.answers["SetProcessView"] = reply_error(R"({"code":-32601,"message":"Method not found"})");
    } else if (view) {
      script.answers["SetProcessView"] = reply_result(*view);
    }
    daemon = std::make_unique<FakeDaemon>(ondac::cli::testing::by_method, script);
    client.setSocketPath(QString::fromStdString(daemon->socket_path()));
    client.connect();
    // The connection completes in the event loop, so the constructor runs it until then. It uses
    // EXPECT because a fatal gtest assertion returns from the function, which a constructor
    // doesn't allow.
    EXPECT_TRUE(testing::run_until([&] { return client.isConnected(); }));
  }
  // The params of the SetProcessView requests that arrived since the last call.
  std::vector<ondac::Json> newSpecs() {
    const auto methods = testing::sent_since(client, *daemon, seen);
    (void)methods;
    std::vector<ondac::Json> out;
    const auto all = testing::parsed(*daemon);
    for (const auto& line : all) {
      if (line["method"] == "SetProcessView") out.push_back(line["params"]);
    }
    // Everything logged is parsed again on each call and the specs already handed out are skipped:
    // with 3 taken and 5 now present, the last two are returned. The min keeps the start from
    // passing the end.
    std::vector<ondac::Json> fresh(out.begin() + std::ptrdiff_t(std::min(taken, out.size())), out.end());
    taken = out.size();
    return fresh;
  }
  // Counts SetProcessView requests, not lines of the log, so other methods in between don't shift
  // it.
  std::size_t taken = 0;
};

TEST(ProcessListView, FirstShowingSendsTheDefaultSpecThenEveryChange) {
  Live live(view_json({row_json(1, "one")}, 1));
  live.client.sendProcessView();  // the shell subscribes when the Monitor tab opens
  auto specs = live.newSpecs();
  ASSERT_EQ(specs.size(), 1u);

  ProcessListView list(live.client);
  std::vector<model::ProcessSort> sorts;
  QObject::connect(&list, &ProcessListView::sortChanged, [&](model::ProcessSort s) { sorts.push_back(s); });
  // Sorting by level, descending, is what the client's own first request already asked for, which
  // is why showing the list below sends nothing.
  list.setSort({model::SortKey::Level, true});
  list.resize(1000, 600);
  EXPECT_TRUE(live.newSpecs().empty()) << "nothing before the first showing";
  list.show();
  specs = live.newSpecs();
  // The client already held this very spec: the first request changes nothing and sends nothing.
  EXPECT_TRUE(specs.empty());
  // The row comes from the view the client had already requested, so the list fills without a
  // request of its own.
  EXPECT_TRUE(testing::run_until([&] { return list.table()->model()->rowCount() == 1; }));

  // Two keystrokes, two requests.
  auto* edit = list.searchField()->lineEdit();
  send_key(*edit, Qt::Key_F, QStringLiteral("f"));
  // The event loop runs after each key, so that a request for the first letter can leave before
  // the second is typed.
  QApplication::processEvents();
  send_key(*edit, Qt::Key_I, QStringLiteral("i"));
  QApplication::processEvents();
  specs = live.newSpecs();
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0]["search"], "f");
  EXPECT_EQ(specs[1]["search"], "fi");
  // A request carries the whole spec, not just the part that changed: the sort and the limit go
  // along with the new search.
  EXPECT_EQ(specs[1]["sort"]["key"], "level");
  EXPECT_EQ(specs[1]["limit"], 150);

  // The clear button, a picker choice, a header click: each a request; compact is none.
  list.searchField()->clearButton()->click();
  QApplication::processEvents();
  // Segment 1 is Critical, as the labels run All, Critical, Warning, Normal.
  list.severitySegments()->activated(1);
  QApplication::processEvents();
  list.setCompact(true);
  QApplication::processEvents();
  auto* header = list.table()->horizontalHeader();
  const int watt = ProcessTableModel::columnOf(model::SortKey::Energy);
  // Mouse events of a header are handled on its viewport. Ten pixels into the section keeps the
  // click off the border, where it would begin a resize instead of a sort.
  testing::send_click(*header->viewport(),
                      QPoint(header->sectionViewportPosition(watt) + 10, header->height() / 2));
  QApplication::processEvents();
  specs = live.newSpecs();
  // Four actions but three requests, as the compact switch changes the layout alone. A first click
  // on a new column sorts it descending.
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0]["search"], "");
  EXPECT_EQ(specs[1]["level"], "critical");
  EXPECT_EQ(specs[2]["sort"]["key"], "energy");
  EXPECT_EQ(specs[2]["sort"]["descending"], true);
  EXPECT_EQ(sorts, (std::vector<model::ProcessSort>{{model::SortKey::Energy, true}}));
  EXPECT_TRUE(list.severityPopUp()->isVisibleTo(&list));
  EXPECT_FALSE(list.severitySegments()->isVisibleTo(&list));
  EXPECT_EQ(list.severityPopUp()->currentIndex(), 1) << "one state behind both forms";

  // The host's own sort is sent too, but not echoed back as a user's choice.
  list.setSort({model::SortKey::Energy, false});
  QApplication::processEvents();
  specs = live.newSpecs();
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0]["sort"]["descending"], false);
  EXPECT_EQ(sorts.size(), 1u);

  // A 32,767-character search goes out exactly.
  const QString longest(32767, QLatin1Char('q'));
  // 32767 is also the default maximum length of a QLineEdit. Setting the text from code sends
  // nothing, so the field is filled to one short and the last key makes the single request.
  edit->setText(longest.left(32766));
  send_key(*edit, Qt::Key_Q, QStringLiteral("q"));
  QApplication::processEvents();
  specs = live.newSpecs();
  ASSERT_EQ(specs.size(), 1u);
  // The letter takes one byte in UTF-8, so the byte count equals the character count.
  EXPECT_EQ(specs[0]["search"].get<std::string>().size(), 32767u);
}

TEST(ProcessListView, SelectionComesFromTheUserAndTheHostWithoutEchoes) {
  std::vector<std::string> rows;
  for (int pid = 1; pid <= 12; ++pid) rows.push_back(row_json(pid, "p" + std::to_string(pid)));
  Live live(view_json(rows, 12, 1));
  live.client.sendProcessView();
  ProcessListView list(live.client);
  std::vector<std::optional<std::int32_t>> picks;
  QObject::connect(&list, &ProcessListView::selectedProcessIdChanged,
                   [&](std::optional<std::int32_t> pid) { picks.push_back(pid); });
  list.resize(1000, 600);
  list.show();
  ASSERT_TRUE(testing::run_until([&] { return list.table()->model()->rowCount() == 12; }));
  list.setSelectedProcessId(5);
  EXPECT_EQ(list.table()->selectedPid(), 5);
  EXPECT_TRUE(picks.empty());
  // visualRect is in viewport coordinates, so the click goes to the viewport. Row 1 is the second
  // row and holds pid 2. The earlier choice of pid 5 by the host is missing from the picks.
  testing::send_click(*list.table()->viewport(), list.table()->visualRect(list.table()->model()->index(1, 1)).center());
  EXPECT_EQ(picks, (std::vector<std::optional<std::int32_t>>{2}));
  // Pushes re-apply the rows and keep the choice without echoing it.
  live.client.fetchSessionUsage();
  QApplication::processEvents();
  EXPECT_EQ(picks.size(), 1u);
  // Counts fill the pickers; every match is shown, so there is no note.
  EXPECT_EQ(list.severitySegments()->labels().at(1), QStringLiteral("Critical 1"));
  EXPECT_FALSE(list.limitNote()->isVisibleTo(&list));
  // A tool's search goes out as typed and shows in the field.
  (void)live.newSpecs();
  list.setSearchText(QStringLiteral("p1"));
  QApplication::processEvents();
  const auto specs = live.newSpecs();
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0]["search"], "p1");
  EXPECT_EQ(list.searchField()->text(), QStringLiteral("p1"));
}

TEST(ProcessListView, NoViewShowsTheWaitingStateOrTheRefusal) {
  Live live(std::nullopt, true);
  live.client.sendProcessView();
  ProcessListView list(live.client);
  list.show();
  // These checks come before the event loop runs again, while the refusal hasn't reached the list.
  // Run later, they could meet the daemon's message in place of the default text.
  EXPECT_TRUE(list.emptyState()->isVisible());
  EXPECT_EQ(list.emptyDescription()->text(), QStringLiteral("The daemon has not sent a process view yet."));
  EXPECT_EQ(list.severitySegments()->labels(),
            (QStringList{QStringLiteral("All 0"), QStringLiteral("Critical 0"), QStringLiteral("Warning 0"),
                         QStringLiteral("Normal 0")}));
  ASSERT_TRUE(testing::run_until([&] { return list.emptyDescription()->text() == QStringLiteral("Method not found"); }));
  EXPECT_TRUE(list.emptyState()->isVisible());
  EXPECT_EQ(list.emptyDescription()->textFormat(), Qt::PlainText);
  EXPECT_EQ(list.emptyTitle()->text(), QStringLiteral("Waiting for process data"));
  // Down, it is offline, not waiting.
  live.client.disconnect();
  EXPECT_TRUE(testing::run_until([&] { return list.emptyTitle()->text() == QStringLiteral("Daemon offline"); }));
}

TEST(ProcessListView, SeveritySegmentsStayWithin340Pixels) {
  // The counts are far larger than the one row sent, purely to make the labels wide; All has nine
  // digits and Critical eight.
  Live live(view_json({row_json(1, "one")}, 123456789, 12345678));
  live.client.sendProcessView();
  ProcessListView list(live.client);
  list.resize(1200, 500);
  list.show();
  EXPECT_TRUE(list.severitySegments()->isVisible()) << "no view yet: short labels";
  ASSERT_TRUE(testing::run_until([&] { return live.client.processView().has_value(); }));
  // The wait above ends as soon as the client holds the view. One more round of events lets the
  // list relabel its pickers.
  QApplication::processEvents();
  // The list is 1200 pixels wide, so it isn't lack of room that hides the segments but their own
  // preferred width passing 340. The pop-up then carries the same labels.
  EXPECT_GT(list.severitySegments()->sizeHint().width(), 340);
  EXPECT_FALSE(list.severitySegments()->isVisible());
  EXPECT_TRUE(list.severityPopUp()->isVisible());
  EXPECT_EQ(list.severityPopUp()->itemText(1), QStringLiteral("Critical 12345678"));
}

TEST(ProcessListView, PickerItemsAndLimitNote) {
  EXPECT_EQ(ProcessListView::limitNoteText(150, 412),
            QStringLiteral("Showing the first 150 of 412. Filter to find any other process."));
  EXPECT_EQ(ProcessListView::limitNoteText(12, 12), QString());
  EXPECT_EQ(ProcessListView::limitNoteText(150, 20), QString()) << "matching below the rows: no note";
  EXPECT_EQ(ProcessListView::limitNoteText(0, 0), QString());
  model::ProcessView view;
  view.counts.total = 412;
  view.counts.critical = 1;
  view.counts.third_party = 3;
  // Counts that were not set are shown as 0 and not left out, so an item's index keeps its meaning
  // whatever the view contains.
  const auto severity = ProcessListView::severityItems(view);
  EXPECT_EQ(severity.at(0), QStringLiteral("All 412"));
  EXPECT_EQ(severity.at(1), QStringLiteral("Critical 1"));
  EXPECT_EQ(ProcessListView::signatureItems(view),
            (QStringList{QStringLiteral("All 412"), QStringLiteral("Apple 0"), QStringLiteral("Third party 3"),
                         QStringLiteral("Ad hoc 0"), QStringLiteral("Unsigned 0")}));
}

}  // namespace
}  // namespace ondara::ui

// ---------------------------------------------------------------------------------------------
// Keyboard habits: Ctrl+F, Esc, an empty result that says so, the sort arrow's direction, a visible
// keyboard focus on the filter.

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QStyleOptionHeader>

#include "ondara/testkit/screenshot.hpp"
#include "ondara/ui/kit/sort_header.hpp"

namespace ondara::ui {
namespace {

TEST(ProcessListKeys, CtrlFFocusesTheFilterAndEscClearsIt) {
  Live live(view_json({row_json(1, "one"), row_json(2, "two")}, 2));
  live.client.sendProcessView();
  ProcessListView list(live.client);
  list.resize(1000, 600);
  list.show();
  list.activateWindow();
  // Keyboard focus exists only in the active window, and activation is asynchronous on many
  // platforms, so the focus steps must wait for it.
  ASSERT_TRUE(testing::run_until([&] { return list.isActiveWindow(); }));
  ASSERT_TRUE(testing::run_until([&] { return list.table()->model()->rowCount() == 2; }));
  list.table()->setFocus();
  ASSERT_TRUE(testing::run_until([&] { return list.table()->hasFocus(); }));

  // The key goes to the table, not the field, so this covers the shortcut reaching the filter from
  // elsewhere in the list.
  QTest::keyClick(list.table(), Qt::Key_F, Qt::ControlModifier);
  auto* edit = list.searchField()->lineEdit();
  EXPECT_TRUE(edit->hasFocus());
  QTest::keyClicks(edit, QStringLiteral("tw"));
  QApplication::processEvents();
  EXPECT_EQ(list.request().search, QStringLiteral("tw"));
  // Ctrl+F again selects the text, so typing replaces it.
  list.table()->setFocus();
  QTest::keyClick(list.table(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(edit->selectedText(), QStringLiteral("tw"));

  (void)live.newSpecs();
  QTest::keyClick(edit, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(list.searchField()->text(), QString());
  EXPECT_EQ(list.request().search, QString());
  const auto specs = live.newSpecs();
  ASSERT_EQ(specs.size(), 1u) << "the cleared filter goes to the daemon";
  EXPECT_EQ(specs[0]["search"], "");
  EXPECT_FALSE(list.searchField()->clearButton()->isVisible());
}

// In an 860-point window the table gets about 660 points: User and Net give way so that the last
// column (Watt) stays whole instead of scrolling out of sight; with room they come back.
TEST(ProcessTableRoom, TheLastColumnStaysWholeInANarrowTable) {
  ProcessTable table;
  table.resize(660, 300);
  table.show();
  // Applied without rows, since the fitting of columns depends on the table's width and needs no
  // data.
  table.apply({}, std::nullopt, {}, false);
  QCoreApplication::processEvents();
  const int watt = ProcessTableModel::columnOf(model::SortKey::Energy);
  auto* header = table.horizontalHeader();
  // The section's left edge plus its width is its right edge. If that is within the viewport, the
  // column is visible whole and needs no scrolling.
  EXPECT_LE(header->sectionViewportPosition(watt) + header->sectionSize(watt), table.viewport()->width());
  EXPECT_TRUE(table.isColumnHidden(ProcessTableModel::columnOf(model::SortKey::User)));
  table.resize(1100, 300);
  QCoreApplication::processEvents();
  EXPECT_FALSE(table.isColumnHidden(ProcessTableModel::columnOf(model::SortKey::User)));
  EXPECT_LE(header->sectionViewportPosition(watt) + header->sectionSize(watt), table.viewport()->width());
}

TEST(ProcessListView, NoSigningFilterWhereNothingIsSigned) {
  Live live(view_json({row_json(1, "one")}, 1));
  ProcessListView list(live.client);
  list.show();
  // This platform has no code signatures: no picker of classes that are always 0.
  EXPECT_FALSE(list.signaturePicker()->isVisibleTo(&list));
  // The counterpart to the check above: the search field is present, so the picker isn't missing
  // merely because the whole filter row is.
  EXPECT_TRUE(list.searchField()->isVisibleTo(&list));
}

TEST(ProcessListView, AnActionsResultIsSeenUnderTheTable) {
  Live live(view_json({row_json(1, "one")}, 1));
  live.client.sendProcessView();
  ProcessListView list(live.client);
  list.resize(1000, 600);
  list.show();
  ASSERT_TRUE(testing::run_until([&] { return list.table()->model()->rowCount() == 1; }));
  EXPECT_FALSE(list.actionResult()->isVisibleTo(&list));
  live.client.setLastActionResult(QStringLiteral("Not slowed down: cron is a system service"),
                                  model::ActionTarget{300, 12});
  // No events are run in between, so the line appears within the call that sets the result.
  EXPECT_TRUE(list.actionResult()->isVisibleTo(&list));
  EXPECT_EQ(list.actionResult()->text(), QStringLiteral("Not slowed down: cron is a system service"));
  // A 200-character name: one line, cut, whole in the tool-tip, and the list as narrow as before.
  const int least = list.minimumSizeHint().width();
  // The name is 1 + 198 + 1 = 200 characters, the last one different from those before it.
  const QString long_result = QStringLiteral("Slowed down n") + QString(198, QLatin1Char('i')) + QLatin1Char('a');
  live.client.setLastActionResult(long_result, model::ActionTarget{300, 12});
  list.resize(660, 600);
  QCoreApplication::processEvents();
  EXPECT_EQ(list.minimumSizeHint().width(), least);
  auto* line = list.actionResult();
  EXPECT_FALSE(line->text().contains(QLatin1Char('\n')));
  // U+2026 is the ellipsis, the sign that the text was cut. The next checks make sure that what
  // remains fits both the width and the height of the label.
  EXPECT_TRUE(line->text().endsWith(QChar(0x2026))) << line->text().toStdString();
  EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->contentsRect().width());
  EXPECT_GE(line->height(), line->heightForWidth(line->width()));
  EXPECT_TRUE(line->toolTip().contains(long_result));
  live.client.setLastActionResult(std::nullopt);
  EXPECT_FALSE(list.actionResult()->isVisibleTo(&list));
}

TEST(ProcessListKeys, AFilterThatMatchesNothingSaysSo) {
  Live live(view_json({}, 0));
  live.client.sendProcessView();
  ProcessListView list(live.client);
  list.resize(1000, 600);
  list.show();
  // Waits for the first view, because before one arrives the empty state is visible too, with its
  // waiting text.
  ASSERT_TRUE(testing::run_until([&] { return live.client.processView().has_value(); }));
  QApplication::processEvents();
  list.setSearchText(QStringLiteral("nosuch"));
  // The daemon gives the same empty view to every request, so the search text alone separates this
  // message from the plain empty list below.
  ASSERT_TRUE(testing::run_until([&] { return list.emptyState()->isVisible(); }));
  EXPECT_EQ(list.emptyTitle()->text(), QStringLiteral("No matching processes"));
  EXPECT_EQ(list.emptyDescription()->text(), QStringLiteral("No process matches \u201cnosuch\u201d."));
  // Without a filter an empty view is not a "no match".
  list.setSearchText(QString());
  ASSERT_TRUE(testing::run_until([&] { return !list.emptyState()->isVisible(); }));
}

// Records each sort arrow a header draws (whole sections and those drawn in parts alike).
class ArrowRecorder final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  // Notes the arrow and then passes every element on unchanged, so the header looks as it would
  // without the recorder. The cast gives null for options that aren't a header's, and those are
  // skipped.
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_IndicatorHeaderArrow) {
      if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option)) {
        if (header->sortIndicator != QStyleOptionHeader::None) arrows.push_back(header->sortIndicator);
      }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
  // Mutable because drawPrimitive is const in QStyle and still has to add to the list.
  mutable std::vector<QStyleOptionHeader::SortIndicator> arrows;
};

TEST(ProcessListKeys, ADescendingColumnShowsTheArrowPointingDown) {
  ArrowRecorder recorder(QStringLiteral("Fusion"));  // outlives the table that draws with it
  auto* style = &recorder;
  ProcessTable table;
  table.resize(900, 300);
  table.horizontalHeader()->setStyle(style);
  table.show();
  for (const bool descending : {true, false}) {
    table.apply({}, std::nullopt, {model::SortKey::Cpu, descending}, false);
    // Cleared after the new sort is applied, so that arrows from earlier drawing don't count, then
    // filled by the grab.
    style->arrows.clear();
    (void)testkit::grab(*table.horizontalHeader());
    // Stops here if nothing was drawn, since back() on an empty vector is undefined.
    ASSERT_FALSE(style->arrows.empty());
    // Fusion, like the other styles, draws SortDown as an arrow pointing down.
    EXPECT_EQ(style->arrows.back(), descending ? QStyleOptionHeader::SortDown : QStyleOptionHeader::SortUp);
  }
}

TEST(ProcessListKeys, TheTableShowsWhichRowHasTheKeyboard) {
  Live live(view_json({row_json(1, "one"), row_json(2, "two")}, 2));
  live.client.sendProcessView();
  ProcessListView list(live.client);
  list.resize(1000, 600);
  list.show();
  list.activateWindow();
  ASSERT_TRUE(testing::run_until([&] { return list.isActiveWindow(); }));
  ASSERT_TRUE(testing::run_until([&] { return list.table()->model()->rowCount() == 2; }));
  auto* table = list.table();
  // NoUpdate moves the current row without selecting it. A selection would colour the row with or
  // without focus and blur what is being compared.
  table->selectionModel()->setCurrentIndex(table->model()->index(1, 1), QItemSelectionModel::NoUpdate);
  list.searchField()->setFocus();
  ASSERT_TRUE(testing::run_until([&] { return list.searchField()->lineEdit()->hasFocus(); }));
  const QImage away = testkit::grab(*table->viewport());
  table->setFocus();
  ASSERT_TRUE(testing::run_until([&] { return table->hasFocus(); }));
  const QImage here = testkit::grab(*table->viewport());
  ASSERT_EQ(away.size(), here.size());
  // The row's outline: its top edge changes colour far from any text, at the left and the right.
  const QRect row = table->visualRect(table->model()->index(1, 0));
  const double dpr = here.devicePixelRatio();
  // One logical pixel below the row's top, scaled to the device pixels of the image. Below, x is
  // taken 2 pixels from the left and 3 from the right.
  const int y = int((row.top() + 1) * dpr);
  EXPECT_NE(away.pixel(int(2 * dpr), y), here.pixel(int(2 * dpr), y));
  EXPECT_NE(away.pixel(here.width() - int(3 * dpr), y), here.pixel(here.width() - int(3 * dpr), y));
}

TEST(ProcessListKeys, TheFilterShowsKeyboardFocus) {
  QWidget host;
  auto* field = new SearchField(QStringLiteral("Filter"), &host);
  // Gives the focus somewhere else to be, so the field can be grabbed once without it and once
  // with it.
  auto* other = new QLineEdit(&host);
  field->setGeometry(0, 0, 300, 34);
  other->setGeometry(0, 40, 300, 30);
  host.resize(300, 80);
  host.show();
  host.activateWindow();
  ASSERT_TRUE(testing::run_until([&] { return host.isActiveWindow(); }));
  other->setFocus();
  ASSERT_TRUE(testing::run_until([&] { return other->hasFocus(); }));
  const QImage unfocused = testkit::grab(*field);
  // The focus is given to the field as a whole, and the wait below confirms that its inner line
  // edit receives it.
  field->setFocus();
  ASSERT_TRUE(testing::run_until([&] { return field->lineEdit()->hasFocus(); }));
  const QImage focused = testkit::grab(*field);
  ASSERT_EQ(unfocused.size(), focused.size());
  // The card's edge changes colour along its length, not only where the caret blinks.
  const int y = focused.height() / 2;
  const double dpr = focused.devicePixelRatio();
  // Truncated to a whole device pixel: 1 at a ratio of 1, and 3 at a ratio of 2. The same distance
  // serves for the left edge at mid-height and the top edge at mid-width.
  const int edge = int(1.5 * dpr);
  EXPECT_NE(unfocused.pixel(edge, y), focused.pixel(edge, y));
  EXPECT_NE(unfocused.pixel(focused.width() / 2, edge), focused.pixel(focused.width() / 2, edge));
}

}  // namespace
}  // namespace ondara::ui
