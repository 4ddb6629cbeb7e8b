/*
 * Drives a real process table widget with synthetic clicks, keys and context-menu events, and
 * checks what it draws, how it lays out its columns and what it reports. Data goes in through
 * apply, which takes the rows, the pid to select, the sort to show and a compact flag; user
 * choices come out through callbacks, which the Recorded fixture appends to vectors for
 * comparison. The two directions must stay apart: a push of new data may move rows, selection and
 * columns but must report nothing. Layout and painting need the widget shown and its pending
 * events processed before positions are read. A few checks skip the widget and question the model
 * or the text helper directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include <QtGui/QContextMenuEvent>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionHeader>

#include "ondara/ui/kit/sort_header.hpp"
#include "ondara/ui/monitor/process_table.hpp"
#include "ondara/ui/monitor/process_table_cells.hpp"
#include "process_list_support.hpp"

namespace ondara::ui {
namespace {

using model::ProcessSort;
using model::SortKey;
using testing::numbered_rows;
using testing::process_row;
using testing::send_click;

// A shown table that records every call of its two actions.
struct Recorded {
  ProcessTable table;
  // An empty optional records that the selection was cleared, as after a click below the rows.
  std::vector<std::optional<std::int32_t>> selects;
  std::vector<ProcessSort> sorts;
  std::vector<std::int32_t> menus;

  // The callbacks capture this, so the object has to stay where it was built for as long as the
  // table can call them.
  Recorded() {
    table.onSelect = [this](std::optional<std::int32_t> pid) { selects.push_back(pid); };
    table.onSort = [this](ProcessSort s) { sorts.push_back(s); };
    table.resize(900, 400);
    table.show();
    // Delivers the pending show and layout events, so that positions read afterwards are the
    // settled ones.
    QApplication::processEvents();
  }
  // Kept out of the constructor because one test first checks that a table without a hook opens no
  // menu.
  void withMenu() {
    table.setMenuHook([this](std::int32_t pid, const QString&, const QPoint&) { menus.push_back(pid); });
  }
  // The result is in viewport coordinates, so events built from it must go to the viewport and not
  // to the table itself.
  QPoint rowPoint(int row) const {
    return table.visualRect(table.model()->index(row, 1)).center();
  }
  void clickHeader(SortKey key) {
    auto* header = table.horizontalHeader();
    const int column = ProcessTableModel::columnOf(key);
    // The viewport position already takes sideways scrolling into account. The middle of the
    // section keeps the click off its borders, where a header may start a resize instead: a
    // section at 100 that is 60 wide is clicked at 130.
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    send_click(*header->viewport(), at);
  }
  // Lists the indexes in ascending order, so an expected list has to name its columns in model
  // order.
  std::vector<int> hiddenColumns() const {
    std::vector<int> out;
    for (int c = 0; c < table.model()->columnCount(); ++c) {
      if (table.isColumnHidden(c)) out.push_back(c);
    }
    return out;
  }
};

TEST(ProcessTable, CompactHidesExactlyUserAndNet) {
  Recorded r;
  r.table.apply(numbered_rows(1, 3), std::nullopt, {}, true);
  EXPECT_EQ(r.hiddenColumns(), (std::vector<int>{ProcessTableModel::columnOf(SortKey::User),
                                                 ProcessTableModel::columnOf(SortKey::Net)}));
  // The same table goes back to the full layout, which shows that compact mode hides columns
  // reversibly. Hidden columns stay in the model and still count in columnCount.
  r.table.apply(numbered_rows(1, 3), std::nullopt, {}, false);
  EXPECT_TRUE(r.hiddenColumns().empty());
  EXPECT_EQ(r.table.model()->columnCount(), 9);
  EXPECT_TRUE(r.selects.empty());
  EXPECT_TRUE(r.sorts.empty());
}

TEST(ProcessTable, HeaderClicksSortInEachColumnsFirstDirectionThenFlip) {
  Recorded r;
  // The sort starts on a column that is not clicked, so each first click below changes the key. No
  // apply runs between the clicks, so the second Energy click can flip from true to false only if
  // the table side remembers the first one.
  r.table.apply(numbered_rows(1, 3), std::nullopt, {SortKey::Level, true}, false);
  r.clickHeader(SortKey::Energy);
  r.clickHeader(SortKey::Energy);
  r.clickHeader(SortKey::Pid);
  r.clickHeader(SortKey::Process);
  r.clickHeader(SortKey::Memory);
  EXPECT_EQ(r.sorts, (std::vector<ProcessSort>{{SortKey::Energy, true},
                                               {SortKey::Energy, false},
                                               {SortKey::Pid, false},
                                               {SortKey::Process, false},
                                               {SortKey::Memory, true}}));
  EXPECT_TRUE(r.selects.empty()) << "a header click selects no row";
}

// A host that answers a callback by pushing new data would loop if apply reported its own changes.
// The calls below cover a moved selection, changed columns, a vanished pid and an empty list.
TEST(ProcessTable, ApplyNeverCallsTheActions) {
  Recorded r;
  auto rows = numbered_rows(100, 20);
  r.table.apply(rows, 105, {SortKey::Cpu, true}, false);
  EXPECT_EQ(r.table.selectedPid(), 105);
  EXPECT_EQ(r.table.shownSort(), (ProcessSort{SortKey::Cpu, true}));
  // Pid 105 moves from row 5 to row 14 of 20, so the table has to move its selection without
  // reporting it.
  std::reverse(rows.begin(), rows.end());
  r.table.apply(rows, 105, {SortKey::Cpu, false}, true);  // new order, direction and columns
  r.table.apply(numbered_rows(200, 5), 105, {SortKey::Disk, true}, false);  // the pid is gone
  r.table.apply({}, std::nullopt, {SortKey::Level, true}, false);
  EXPECT_TRUE(r.selects.empty());
  EXPECT_TRUE(r.sorts.empty());
  EXPECT_EQ(r.table.shownSort(), (ProcessSort{SortKey::Level, true}));
}

TEST(ProcessTable, SelectionFollowsThePidAndComesBackWithIt) {
  Recorded r;
  auto rows = numbered_rows(1, 10);
  r.table.apply(rows, 4, {}, false);
  // Pids count up from 1, so pid 4 starts in row 3.
  EXPECT_EQ(r.table.selectionModel()->selectedRows().front().row(), 3);
  std::rotate(rows.begin(), rows.begin() + 2, rows.end());  // pid 4 moves to row 1
  r.table.apply(rows, 4, {}, false);
  ASSERT_EQ(r.table.selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(r.table.selectionModel()->selectedRows().front().row(), 1);
  EXPECT_EQ(r.table.currentIndex().row(), 1) << "the arrow keys go on from the selected row";
  // Pids 50 to 59 do not include the requested 4, so nothing may stay selected, least of all
  // whatever row now sits at the old position.
  r.table.apply(numbered_rows(50, 10), 4, {}, false);
  EXPECT_FALSE(r.table.selectionModel()->hasSelection());
  // The rows are still rotated and the host asks for pid 4 again, which is enough to restore the
  // selection.
  r.table.apply(rows, 4, {}, false);
  EXPECT_EQ(r.table.selectedPid(), 4);
  EXPECT_TRUE(r.selects.empty());
}

TEST(ProcessTable, UserChoicesReachTheHost) {
  Recorded r;
  r.table.apply(numbered_rows(1, 5), std::nullopt, {}, false);
  send_click(*r.table.viewport(), r.rowPoint(2));
  send_click(*r.table.viewport(), QPoint(50, r.table.viewport()->height() - 5));  // below the rows
  send_click(*r.table.viewport(), r.rowPoint(0));
  testing::send_key(r.table, Qt::Key_Down);
  // Row 2 holds pid 3, the empty area gives no pid, row 0 holds pid 1, and the Down key moves on
  // from there to pid 2.
  EXPECT_EQ(r.selects, (std::vector<std::optional<std::int32_t>>{3, std::nullopt, 1, 2}));
}

TEST(ProcessTable, ScrollAndCurrentRowHoldOverPushes) {
  Recorded r;
  auto rows = numbered_rows(1, 150);
  r.table.apply(rows, std::nullopt, {}, false);
  QApplication::processEvents();
  auto* bar = r.table.verticalScrollBar();
  // Ensures that 1000 can be reached without clamping. With 150 rows, a maximum this large also
  // means the bar counts in pixels and not in rows.
  ASSERT_GT(bar->maximum(), 1000);
  bar->setValue(1000);
  r.table.setCurrentIndex(r.table.model()->index(40, 1));
  // Making row 40 current may scroll it into view, so the position is set a second time.
  bar->setValue(1000);
  // Drops anything the setup above reported, so the last check sees only what the pushes cause.
  r.selects.clear();
  for (int push = 0; push < 3; ++push) {
    // Each push puts another process in row 40: pid 41 at first, then 48, 55 and 62. With no pid
    // selected, the current row holds its position and does not follow a process.
    std::rotate(rows.begin(), rows.begin() + 7, rows.end());
    r.table.apply(rows, std::nullopt, {}, false);
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 1000) << "push " << push;
    EXPECT_EQ(r.table.currentIndex().row(), 40) << "push " << push;
  }
  // Fewer rows: the difference is removed at the end and the rest stays where it was.
  r.table.apply(numbered_rows(1, 149), std::nullopt, {}, false);
  EXPECT_EQ(bar->value(), 1000);
  EXPECT_TRUE(r.selects.empty());
}

TEST(ProcessTable, DuplicatePidsKeepTheFirstRow) {
  Recorded r;
  // Selection goes by pid, so two rows with pid 7 would make it ambiguous. The later one is
  // dropped, leaving pids 7 and 8.
  r.table.apply({process_row(7, "first"), process_row(8, "other"), process_row(7, "second")}, 7, {}, false);
  const auto& shown = r.table.tableModel()->rows();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].sample.name, "first");
  EXPECT_EQ(r.table.selectionModel()->selectedRows().size(), 1);
}

TEST(ProcessTable, RightClickOpensTheHookWithoutSelecting) {
  Recorded r;
  r.table.apply(numbered_rows(1, 5), 1, {}, false);
  // Without a hook there is no menu.
  EXPECT_FALSE(r.table.openMenu(2, {}));
  r.withMenu();
  // Qt delivers a context menu as an event of its own, so the right press and the menu request are
  // sent separately. The press lands on a row other than the selected one, where a wrong selection
  // change would show.
  send_click(*r.table.viewport(), r.rowPoint(3), Qt::RightButton);
  QContextMenuEvent onRow(QContextMenuEvent::Mouse, r.rowPoint(3), r.table.viewport()->mapToGlobal(r.rowPoint(3)));
  QApplication::sendEvent(r.table.viewport(), &onRow);
  const QPoint below(50, r.table.viewport()->height() - 5);
  QContextMenuEvent offRows(QContextMenuEvent::Mouse, below, r.table.viewport()->mapToGlobal(below));
  QApplication::sendEvent(r.table.viewport(), &offRows);
  // One entry after three events: the request on row 3 gives pid 4, while the press alone and the
  // request below the rows open nothing.
  EXPECT_EQ(r.menus, std::vector<std::int32_t>{4});
  EXPECT_EQ(r.table.selectedPid(), 1) << "the right press left the selection alone";
  EXPECT_TRUE(r.selects.empty());
  // The Menu key opens the current row's menu; a stale row index opens none.
  testing::send_key(r.table, Qt::Key_Menu);
  // The current row is still row 0 with pid 1, so the right press has not moved the keyboard
  // position either.
  EXPECT_EQ(r.menus, (std::vector<std::int32_t>{4, 1}));
  // Five rows have indexes 0 to 4, so 5 is the first one out of range.
  EXPECT_FALSE(r.table.openMenu(5, {}));
}

TEST(ProcessTable, OutsideTextIsShownLiterally) {
  Recorded r;
  auto html = process_row(9, "<u>x</u>");
  // U+202E makes the text after it run from right to left, so the ending would be displayed as
  // exe.png.
  html.sample.command = "/usr/bin/<b>evil\u202Egnp.exe";
  r.table.apply({html}, std::nullopt, {}, false);
  const auto* m = r.table.model();
  const QModelIndex name = m->index(0, ProcessTableModel::columnOf(SortKey::Process));
  EXPECT_EQ(name.data(Qt::DisplayRole).toString(), QStringLiteral("<u>x</u>"));
  const QString tip = name.data(Qt::ToolTipRole).toString();
  // Qt treats tooltip text that looks like markup as rich text, so the tags must arrive escaped.
  // The cell's display text above stays unescaped.
  EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;evil"))) << tip.toStdString();
  EXPECT_FALSE(tip.contains(QChar(0x202E))) << "a direction override is replaced";
  // The table paints without trouble.
  QPixmap canvas(r.table.size());
  r.table.render(&canvas);
}

TEST(ProcessTable, HugeCommandLinesAreCutBeforeTheyAreMeasured) {
  // The tail differs from the long middle, so the checks below can tell that the cut falls inside
  // the path and keeps both ends.
  const std::string path = "/" + std::string(1 << 20, 'a') + "/tail";
  const QString shown = cellText(path, true);
  EXPECT_LT(shown.size(), 1000);
  EXPECT_TRUE(shown.startsWith(QStringLiteral("/aaa")));
  EXPECT_TRUE(shown.endsWith(QStringLiteral("/tail")));
  EXPECT_EQ(cellText("short", true), QStringLiteral("short"));
  Recorded r;
  auto big = process_row(3, "big");
  big.sample.command = path;
  r.table.apply({big}, std::nullopt, {}, false);
  QPixmap canvas(r.table.size());
  r.table.render(&canvas);
  const QString tip = r.table.model()->index(0, 1).data(Qt::ToolTipRole).toString();
  EXPECT_LE(tip.size(), 2000 + 7) << "tooltips are cut at 2,000 characters";
}

TEST(ProcessTable, DotsAndTitlesTakeTheLevelColours) {
  Recorded r;
  r.table.apply({process_row(1, "hot", model::Level::Critical), process_row(2, "warm", model::Level::Warning),
                 process_row(3, "unrated")},
                std::nullopt, {}, false);
  // Grabbing the viewport, not the whole table, makes image positions agree with visualRect, at a
  // device pixel ratio of 1.
  const QImage shot = r.table.viewport()->grab().toImage();
  const auto dotAt = [&](int row) {
    const QRect cell = r.table.visualRect(r.table.model()->index(row, ProcessTableModel::columnOf(SortKey::Level)));
    return shot.pixelColor(cell.center());
  };
  // Compares each channel with a tolerance below 40, which leaves room for blending: 200 and 239
  // are near, 200 and 240 are not.
  const auto near = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
  };
  const QPalette& palette = r.table.palette();
  EXPECT_TRUE(near(dotAt(0), processLevelColor(model::Level::Critical, palette))) << dotAt(0).name().toStdString();
  EXPECT_TRUE(near(dotAt(1), processLevelColor(model::Level::Warning, palette))) << dotAt(1).name().toStdString();
  // Unrated: the secondary colour at 35 %, so nearly the background.
  EXPECT_FALSE(near(dotAt(2), processLevelColor(model::Level::Critical, palette)));
  // Relies on a light background, since the faint dot takes most of its lightness from there.
  EXPECT_GT(dotAt(2).lightness(), 150) << dotAt(2).name().toStdString();
}

// At the widths the table gets in the default window (1120 wide) and in the smallest (860), with
// and without the inspector beside it, every title fits whole beside a sort indicator; the process
// column takes what is left, and what does not fit scrolls sideways.
TEST(ProcessTable, EveryTitleFitsAndTheRestScrollsSideways) {
  for (const int width : {330, 600, 640, 930}) {
    for (const bool compact : {false, true}) {
      ProcessTable table;
      table.resize(width, 400);
      table.show();
      table.apply(numbered_rows(1, 30), std::nullopt, {}, compact);
      QApplication::processEvents();
      auto* header = table.horizontalHeader();
      int total = 0;
      for (int c = 0; c < table.model()->columnCount(); ++c) {
        if (table.isColumnHidden(c)) continue;
        // Counted before the title check, because a column without a title still takes up width.
        total += header->sectionSize(c);
        const QString title = table.model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        if (title.isEmpty()) continue;
        QStyleOptionHeader option;
        option.initFrom(header);
        option.state |= QStyle::State_Horizontal;
        option.orientation = Qt::Horizontal;
        option.text = title;
        // Asking for an indicator makes the style reserve room for it, so the title is measured
        // against the narrower label of a sorted column.
        option.sortIndicator = QStyleOptionHeader::SortUp;
        option.rect = QRect(0, 0, header->sectionSize(c), header->height());
        const auto alignment = Qt::Alignment(
            table.model()->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt());
        const QRect label =
            SortHeader::labelRect(header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header), alignment);
        EXPECT_LE(header->fontMetrics().horizontalAdvance(title), label.width())
            << title.toStdString() << " at " << width << (compact ? " compact" : "");
      }
      EXPECT_GE(header->sectionSize(ProcessTableModel::columnOf(SortKey::Process)), 150) << width;
      // Either the columns fill the viewport exactly, or they are wider and the scroll bar must
      // have somewhere to go.
      if (total <= table.viewport()->width()) {
        EXPECT_EQ(total, table.viewport()->width()) << width;  // no gap after the last column
      } else {
        EXPECT_GT(table.horizontalScrollBar()->maximum(), 0) << width;
      }
    }
  }
}

// The last title is right-aligned; its ink ends clear of the section's edge, which is the
// viewport's (the scroll bar or the border follows), at every width the table gets.
TEST(ProcessTable, TheLastTitleEndsInsideTheViewport) {
  for (const int width : {600, 930}) {
    ProcessTable table;
    table.resize(width, 400);
    table.show();
    table.apply(numbered_rows(1, 30), std::nullopt, {}, false);
    QApplication::processEvents();
    // Has no effect when all columns fit, as the maximum is then 0.
    table.horizontalScrollBar()->setValue(table.horizontalScrollBar()->maximum());  // narrow: scrolled to the end
    QApplication::processEvents();
    auto* header = table.horizontalHeader();
    int last = -1;
    for (int c = 0; c < table.model()->columnCount(); ++c) {
      if (!table.isColumnHidden(c)) last = c;
    }
    ASSERT_GE(last, 0);
    const int left = header->sectionViewportPosition(last);
    const int right = left + header->sectionSize(last);  // one past the section
    ASSERT_EQ(right, table.viewport()->width()) << width;
    const QImage image = header->grab().toImage();
    // Ink: a pixel unlike the one at the same height in the section's empty left part.
    int inkRight = -1;
    for (int x = left + 3; x < right - 2; ++x) {  // the last two: the section's own edge line
      // Only the middle half of the height is scanned, which keeps the lines along the top and
      // bottom out: at a height of 28, rows 7 to 20.
      for (int y = header->height() / 4; y < header->height() * 3 / 4; ++y) {
        const QColor here = image.pixelColor(x, y);
        // Sampling the reference at the same height cancels out a vertical gradient in the header
        // background.
        const QColor empty = image.pixelColor(left + 2, y);
        if (std::abs(here.lightness() - empty.lightness()) > 60) inkRight = std::max(inkRight, x);
      }
    }
    ASSERT_GT(inkRight, left + 3) << "no title drawn at " << width;
    // The section's last pixel is right - 1. With right at 600, ink ending at 591 leaves 8 clear
    // pixels and passes, while 592 fails.
    EXPECT_GE(right - 1 - inkRight, 8) << "title ends " << right - 1 - inkRight << " px from the edge at " << width;
  }
}

// A row as a Linux daemon sends it: measured figures, and 0 for the energy it cannot measure,
// which the Watt column shows as absent like the Energy tile.
TEST(ProcessTable, AReadingThePlatformDoesNotTakeShowsAsAbsent) {
  auto row = process_row(7, "worker");
  row.sample.interval_secs = 1.0;
  row.sample.energy_nj = 0;
  ProcessTableModel m;
  m.setRows({row});
  const auto shown = [&m](SortKey key) {
    return m.data(m.index(0, ProcessTableModel::columnOf(key)), Qt::DisplayRole).toString();
  };
  // A zero here still appears as a number, so the dash below is specific to energy and not a
  // general rule for zeros.
  EXPECT_EQ(shown(SortKey::Cpu), QStringLiteral("0.00"));
#if defined(__linux__)
  EXPECT_EQ(shown(SortKey::Energy), QStringLiteral("\u2014"));
#endif
}

TEST(ProcessTable, HeaderTellsTheFirstClickDirection) {
  ProcessTableModel m;
  // Walking the key list covers every sort key it returns, and each of them needs a column whose
  // header states the same first direction as the key's own default.
  for (const auto& info : model::sort_keys()) {
    const auto order = m.headerData(ProcessTableModel::columnOf(info.key), Qt::Horizontal, Qt::InitialSortOrderRole);
    EXPECT_EQ(order.toInt(), int(info.descends_by_default ? Qt::DescendingOrder : Qt::AscendingOrder))
        << info.raw;
  }
  // The title names the unit, while the key behind the column is Energy.
  EXPECT_EQ(m.headerData(ProcessTableModel::columnOf(SortKey::Energy), Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Watt"));
}

}  // namespace
}  // namespace ondara::ui
