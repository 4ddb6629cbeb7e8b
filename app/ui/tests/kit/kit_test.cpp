/*
 * Exercises small interface widgets by building them, sending them events and comparing the text,
 * geometry, pixels or signals that result. Most tests put the widget in a host with a layout, show
 * it and then run the event loop, because positions and visibility are settled only after pending
 * layout and show events. The window picker's input test skips the host and sends mouse and key
 * events straight to the widget. Widgets added to a layout belong to the host on the stack and go
 * away with it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <QtCore/QDeadlineTimer>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "ondara/ui/kit/lines_label.hpp"
#include "ondara/ui/kit/loading_or_content.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/time_window_picker.hpp"

namespace ondara::ui {
namespace {

// A label kept to a few lines at a width: short texts whole, a long word broken inside it, more
// than fits cut with "…" and whole in the tool-tip; outside text as written, never markup; and
// the label never asks for more width than a few letters.
TEST(LinesLabel, KeepsToItsLinesAtAnyWidth) {
  // 200 letters without a space, so a line can only end inside the word; the differing first and
  // last letters mark its two ends.
  const QString long_word = QStringLiteral("n") + QString(198, QLatin1Char('W')) + QLatin1Char('a');
  // The flag cut says whether the text is expected not to fit. The same 212 characters are cut at
  // width 300 with two lines, yet stay whole at 3000.
  struct Case {
    int lines;
    QString text;
    int width;
    bool cut;
  };
  const Case cases[] = {
      {2, QStringLiteral("Slowed down stress-ng"), 400, false},
      {2, QStringLiteral("Slowed down <b>x</b>"), 400, false},
      {2, QStringLiteral("Slowed down ") + long_word, 300, true},
      {2, QStringLiteral("Slowed down ") + long_word, 3000, false},
      {1, QStringLiteral("Slowed down ") + long_word, 300, true},
      {3, QString(40, QLatin1Char('W')), 120, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.left(24).toStdString() + " at " + std::to_string(c.width));
    QWidget holder;
    auto* column = new QVBoxLayout(&holder);
    auto* label = new LinesLabel(c.lines, &holder);
    column->addWidget(label);
    label->setFullText(c.text);
    // Asked before the holder gets its size: a layout passes its children's minimum widths on to
    // the window, so a wide hint here would keep the holder from shrinking to the width of the
    // case.
    EXPECT_LE(label->minimumSizeHint().width(), 40) << "a long text widens what holds it";
    holder.resize(c.width, 400);
    holder.show();
    // Lays the column out at once, and the event loop then delivers what is still pending, so the
    // text read below was broken for the final width.
    column->activate();
    QCoreApplication::processEvents();
    const QStringList shown = label->text().split(QLatin1Char('\n'));
    EXPECT_LE(shown.size(), c.lines);
    for (const auto& line : shown) EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->width());
    EXPECT_EQ(label->cut(), c.cut);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_LE(label->height(), LinesLabel::linesHeight(label->font(), c.lines));
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "a line drawn outside the label";
    if (c.cut) {
      EXPECT_TRUE(shown.back().endsWith(QChar(0x2026)));
      EXPECT_TRUE(label->toolTip().contains(c.text.toHtmlEscaped())) << label->toolTip().toStdString();
    } else {
      // A line break takes the place of a space, so turning breaks back into spaces must restore
      // the full text. That works only while no word is broken inside, which holds for the cases
      // that are not cut.
      EXPECT_EQ(label->text().replace(QLatin1Char('\n'), QLatin1Char(' ')), c.text);
      EXPECT_TRUE(label->toolTip().isEmpty());
    }
  }
}

using model::TimeWindow;

// Sends press and release at one point, synchronously, so callers can check the outcome right
// after the call. The press reports the left button as held and the release reports none, as Qt
// describes the state after each event.
void click(QWidget& widget, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&widget, &press);
  QApplication::sendEvent(&widget, &release);
}

// Delivers the key press directly to the widget, so neither keyboard focus nor a shown window is
// needed. No release follows.
void key(QWidget& widget, int k) {
  QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

TEST(SectionCard, SubtitleIsOptionalAndCutOnOneLine) {
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  auto* plain = new SectionCard(QStringLiteral("Top hosts"), std::nullopt, new QLabel(QStringLiteral("body")));
  // Too long for the 260-point host, so it must be cut, and it carries markup so that the tool-tip
  // check can tell escaped text from raw.
  const QString longNote = QStringLiteral("bytes sent and received by every process over the window, <b>all</b> of them");
  auto* noted = new SectionCard(QStringLiteral("Traffic"), longNote, new QLabel(QStringLiteral("body")));
  layout->addWidget(plain);
  layout->addWidget(noted);
  host.resize(260, 300);
  host.show();
  QApplication::processEvents();

  EXPECT_EQ(plain->subtitle(), std::nullopt);
  // A card without a subtitle still has the subtitle label as a child, only hidden; the lookup
  // relies on that, since its result is used directly.
  EXPECT_FALSE(plain->findChild<ElidedLabel*>(QStringLiteral("cardSubtitle"))->isVisible());
  auto* note = noted->findChild<ElidedLabel*>(QStringLiteral("cardSubtitle"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isVisible());
  EXPECT_TRUE(note->shownText().endsWith(QStringLiteral("…"))) << note->shownText().toStdString();
  EXPECT_EQ(note->height(), note->fontMetrics().height());  // one line
  EXPECT_TRUE(note->toolTip().contains(QStringLiteral("&lt;b&gt;all&lt;/b&gt;")));  // whole, escaped
  // The heading keeps to the leading edge; the content sits under it, inside the 12-point margin.
  EXPECT_EQ(noted->findChild<QLabel*>(QStringLiteral("cardTitle"))->x(), 12);
  // The lower bound is the top margin of 12 plus one line of the note; the heading's own height
  // comes on top of that.
  EXPECT_GE(noted->content()->y(), 12 + note->height());
}

// The card copies, repeats and fills pieces of one small drawing of its surface; at any size and
// after any resize the pixels are those of the surface drawn whole at that size.
TEST(SectionCard, SurfaceFromPiecesEqualsTheWholeDrawing) {
  SectionCard card(QString(), std::nullopt, nullptr);
  // Lets the card go through showing and layout without a window appearing on the screen.
  card.setAttribute(Qt::WA_DontShowOnScreen);
  card.show();
  for (const QSize size : {QSize(300, 900), QSize(641, 57), QSize(200, 2400), QSize(40, 40), QSize(60, 61), QSize(10, 10)}) {
    // One card goes through all the sizes, growing and shrinking, so a piece wrongly kept from an
    // earlier size would show up as differing pixels.
    card.resize(size);
    QApplication::processEvents();
    const QImage drawn = card.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The surface drawn whole on a clear image, laid on the card's own background as grab() does.
    QImage surface(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    // Must be set before painting starts, so that the card's logical size covers the whole image:
    // at a ratio of 2, a card 300 wide is grabbed as 600 pixels.
    surface.setDevicePixelRatio(drawn.devicePixelRatio());
    // A new QImage has undefined pixels, and whatever the surface leaves uncovered has to let the
    // background through when it is laid on it.
    surface.fill(Qt::transparent);
    QPainter on_surface(&surface);
    // The layout keeps the card at least as large as its margins and heading.
    SectionCard::drawSurface(on_surface, QRectF(QPointF(0, 0), QSizeF(card.size())), card.palette());
    on_surface.end();
    QImage whole(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    whole.setDevicePixelRatio(drawn.devicePixelRatio());
    whole.fill(card.palette().color(QPalette::Window));
    QPainter painter(&whole);
    painter.drawImage(QPointF(0, 0), surface);
    painter.end();
    int differing = 0;
    for (int y = 0; y < whole.height(); ++y) {
      for (int x = 0; x < whole.width(); ++x) {
        const QRgb a = drawn.pixel(x, y);
        const QRgb b = whole.pixel(x, y);
        // One step of rounding between a filled colour and a blended pixel.
        if (std::abs(qRed(a) - qRed(b)) > 1 || std::abs(qGreen(a) - qGreen(b)) > 1 || std::abs(qBlue(a) - qBlue(b)) > 1) {
          ++differing;
        }
      }
    }
    EXPECT_EQ(differing, 0) << card.width() << "x" << card.height();
  }
}

TEST(LoadingOrContent, PlaceholderUntilDataThenContentInItsPlace) {
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  layout->setContentsMargins(0, 0, 0, 0);
  int built = 0;
  // The factory counts its calls, which shows that content is built only once data arrives and not
  // along with the slot.
  auto* slot = new LoadingOrContent(true, QStringLiteral("Waiting for the first samples from the daemon, which may take a while"), 120, [&built] {
    ++built;
    return new QLabel(QStringLiteral("chart"));
  });
  layout->addWidget(slot);
  layout->addStretch(1);
  host.resize(300, 400);
  host.show();
  QApplication::processEvents();

  EXPECT_EQ(built, 0);
  EXPECT_EQ(slot->content(), nullptr);
  EXPECT_EQ(slot->placeholder()->height(), 120);
  // The long waiting text must not widen the slot: with no margins, the placeholder is exactly as
  // wide as the host.
  EXPECT_EQ(slot->placeholder()->width(), 300);
  auto* spinner = slot->findChild<Spinner*>();
  ASSERT_NE(spinner, nullptr);
  EXPECT_TRUE(spinner->isTurning());
  // Taken in host coordinates before the switch, so the content can be shown to start at the same
  // height as the placeholder did.
  const int top = slot->placeholder()->mapTo(&host, QPoint(0, 0)).y();

  slot->setEmpty(false);
  QApplication::processEvents();
  EXPECT_EQ(built, 1);
  ASSERT_NE(slot->content(), nullptr);
  EXPECT_FALSE(slot->placeholder()->isVisible());
  EXPECT_FALSE(spinner->isTurning());
  EXPECT_EQ(slot->content()->mapTo(&host, QPoint(0, 0)).y(), top);
  slot->setEmpty(false);  // no change: not built again
  EXPECT_EQ(built, 1);

  slot->setEmpty(true);
  // Going back to empty drops the content instead of hiding it, and the factory is not called for
  // that.
  EXPECT_EQ(slot->content(), nullptr);
  EXPECT_TRUE(slot->placeholder()->isVisible());
  EXPECT_EQ(built, 1);
}

TEST(LoadingOrContent, SpinnersTurnTogetherWhileShownAndOneFreedLeavesTheOthers) {
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  auto* first = new Spinner;
  auto* second = new Spinner;
  layout->addWidget(first);
  layout->addWidget(second);
  host.show();
  QApplication::processEvents();
  EXPECT_TRUE(first->isTurning());
  EXPECT_TRUE(second->isTurning());
  // One freed while the clock runs: the clock never steps it again (the sanitizer would tell).
  delete first;
  // Keeps the event loop running for 350 ms after the deletion, in slices of at most 50 ms, so
  // that timer ticks can arrive while only the second spinner is left.
  QDeadlineTimer wait(350);
  while (!wait.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_TRUE(second->isTurning());
  host.hide();
  // Checked without running the event loop: hiding reaches the child at once, and the spinner has
  // to stop with it.
  EXPECT_FALSE(second->isTurning());
  host.show();
  QApplication::processEvents();
  EXPECT_TRUE(second->isTurning());
}

TEST(TimeWindowPicker, SegmentsNameAndNaturalWidth) {
  QWidget bar;
  auto* row = new QHBoxLayout(&bar);
  auto* picker = new TimeWindowPicker(TimeWindow::Last24Hours);
  row->addWidget(picker);
  // Far wider than the picker needs, so a picker that accepted spare room from the row would fail
  // the width check below.
  bar.resize(1200, 40);
  bar.show();
  QApplication::processEvents();
  EXPECT_EQ(picker->labels(), (QStringList{"1h", "6h", "24h", "7d"}));
  EXPECT_EQ(picker->accessibleName(), QStringLiteral("Time Window"));
  EXPECT_EQ(picker->width(), picker->sizeHint().width());  // never stretched
  EXPECT_LT(picker->width(), 300);
  EXPECT_EQ(picker->selection(), TimeWindow::Last24Hours);
  EXPECT_EQ(picker->focusPolicy(), Qt::StrongFocus);
}

TEST(TimeWindowPicker, SilentSetClicksAndArrowKeys) {
  TimeWindowPicker picker;
  std::vector<TimeWindow> picked;
  QObject::connect(&picker, &TimeWindowPicker::picked, [&](TimeWindow w) { picked.push_back(w); });
  // This picker is in no layout and never shown, so it gets its size by hand before its segment
  // rectangles are used as click targets.
  picker.resize(picker.sizeHint());

  picker.setSelection(TimeWindow::Last7Days);  // from the host: moves, tells nobody
  EXPECT_EQ(picker.selection(), TimeWindow::Last7Days);
  EXPECT_TRUE(picked.empty());

  click(picker, picker.segmentRect(1).center());
  EXPECT_EQ(picked, (std::vector{TimeWindow::Last6Hours}));
  EXPECT_EQ(picker.selection(), TimeWindow::Last6Hours);

  key(picker, Qt::Key_Left);
  key(picker, Qt::Key_Left);  // already first: nothing
  key(picker, Qt::Key_Right);
  key(picker, Qt::Key_End);
  key(picker, Qt::Key_Right);  // already last: nothing
  // The click gave 6h. Left then moves to 1h, the second Left stays there, Right returns to 6h,
  // End jumps to 7d and the last Right stays. Keys that change nothing emit nothing, which leaves
  // four entries.
  EXPECT_EQ(picked, (std::vector{TimeWindow::Last6Hours, TimeWindow::LastHour, TimeWindow::Last6Hours,
                                 TimeWindow::Last7Days}));
  EXPECT_EQ(picker.selection(), TimeWindow::Last7Days);

  // A press on one segment and release on another chooses nothing.
  QMouseEvent press(QEvent::MouseButtonPress, picker.segmentRect(0).center(), QPointF(), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, picker.segmentRect(2).center(), QPointF(), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&picker, &press);
  QApplication::sendEvent(&picker, &release);
  // Still the four picks from before, so the press and release on different segments emitted no
  // signal.
  EXPECT_EQ(picked.size(), 4u);
}

}  // namespace
}  // namespace ondara::ui
