/*
 * The three delegates work in one order: the style paints the background, the row behind the index
 * is looked up, and the content goes where the ProcessCells layout puts it. The row is read
 * straight from ProcessTableModel, so under another model only the background appears. Those
 * layouts measure y from the bottom, and their rectangles are turned into Qt's top-down
 * coordinates before drawing. On a selected row the text gives up its level colours for the
 * highlighted one, while the dot and the marks keep theirs.
 */
#include "ondara/ui/monitor/process_table_cells.hpp"

#include <algorithm>
#include <cmath>

#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

#include "ondara/model/kit/shown_text.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/symbols.hpp"
#include "ondara/ui/monitor/process_table.hpp"

namespace ondara::ui {
namespace {

// Half of the 8 px between two cells, on each side of a cell's content.
constexpr int kCellPadding = 4;
// More than any cell can show: longer texts are cut before they are measured.
constexpr std::size_t kCellChars = 600;

// The pointer leads into the model's own vector, so it holds only until the rows are next
// replaced: use it within one paint and do not keep it. An index of another model, a proxy
// included, fails the cast and gives null.
const model::ScoredProcess* processRowAt(const QModelIndex& index) {
  const auto* table = qobject_cast<const ProcessTableModel*>(index.model());
  if (!table || !index.isValid() || index.row() >= int(table->rows().size())) return nullptr;
  return &table->rows()[static_cast<std::size_t>(index.row())];
}

// The selection's background, as the style draws it for every cell.
void paintCellBackground(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) {
  QStyleOptionViewItem opt = option;
  opt.index = index;
  opt.text.clear();
  opt.features &= ~QStyleOptionViewItem::HasDisplay;
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
}

bool cellIsSelected(const QStyleOptionViewItem& option) { return option.state & QStyle::State_Selected; }

QColor cellTextColor(const QStyleOptionViewItem& option) {
  return option.palette.color(cellIsSelected(option) ? QPalette::HighlightedText : QPalette::Text);
}

// y measured up from the cell's bottom edge, as the layout rules give it.
QRectF cellRectFromBottom(const QRect& cell, const model::ProcessCells::Rect& r) {
  // With a cell at top 100 and height 32, a rectangle at y 4 and height 12 starts at 100 + 32 - 16
  // = 116 and ends at 128, 4 px above the bottom edge.
  return {cell.left() + r.x, cell.top() + cell.height() - (r.y + r.height), r.width, r.height};
}

}  // namespace

QColor processLevelColor(std::optional<model::Level> level, const QPalette& palette) {
  if (!level) return AppTheme::secondaryText(palette);
  switch (*level) {
    case model::Level::Normal: return AppTheme::green.in(palette);
    case model::Level::Warning: return AppTheme::orange.in(palette);
    case model::Level::Critical: return AppTheme::red.in(palette);
  }
  return AppTheme::secondaryText(palette);
}

QColor processMarkColor(model::ProcessCells::MarkColor color, const QPalette& palette) {
  switch (color) {
    case model::ProcessCells::MarkColor::Orange: return AppTheme::orange.in(palette);
    case model::ProcessCells::MarkColor::Green: return AppTheme::green.in(palette);
    case model::ProcessCells::MarkColor::Secondary: break;
  }
  return AppTheme::secondaryText(palette);
}

const ProcessCellFonts& ProcessCellFonts::get() {
  // Built on the first call and kept for the life of the program, so painting a cell does not
  // build them again; a later change of the theme's sizes does not reach them. QFont needs the
  // application object, so nothing may call this before it exists.
  static const ProcessCellFonts fonts = [] {
    ProcessCellFonts f;
    f.title = AppTheme::font(TextStyle::Body);
    f.titleBold = f.title;
    f.titleBold.setWeight(QFont::DemiBold);
    f.caption = AppTheme::font(TextStyle::Caption);
    // DejaVu Sans draws every digit at one width, so columns of figures line up.
    f.figure = QFont(QStringLiteral("DejaVu Sans"));
    f.figure.setPixelSize(AppTheme::pixelSize(TextStyle::Body) - 1);
    return f;
  }();
  return fonts;
}

QString cellText(const std::string& utf8, bool keepTail) {
  const QString text = QString::fromStdString(utf8);
  // Lengths count UTF-16 units. Of 1000 units a path keeps 300, an ellipsis and 300, while other
  // text keeps its first 600 with no mark; 600 or fewer pass unchanged.
  if (text.size() <= qsizetype(kCellChars)) return text;
  if (!keepTail) return text.left(qsizetype(kCellChars));
  const qsizetype half = qsizetype(kCellChars / 2);
  return text.left(half) + QChar(0x2026) + text.right(half);
}

void LevelDotDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  paintCellBackground(painter, option, index);
  const auto* row = processRowAt(index);
  if (!row) return;
  const auto dot = model::ProcessCells::dot(*row);
  QColor colour = processLevelColor(dot.level, option.palette);
  colour.setAlphaF(float(dot.opacity()));
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(colour);
  painter->drawEllipse(QRectF(option.rect).center(), 4, 4);
  painter->restore();
}

void ProcessNameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  paintCellBackground(painter, option, index);
  const auto* row = processRowAt(index);
  if (!row) return;
  const auto cell = model::ProcessCells::name_cell(*row);
  const auto& fonts = ProcessCellFonts::get();
  const QRect box = option.rect.adjusted(kCellPadding, 0, -kCellPadding, 0);
  // A column of 8 px or less has nothing left between its paddings; leaving here keeps a zero or
  // negative width away from the layout.
  if (box.width() <= 0) return;

  const QFont& titleFont = cell.bold ? fonts.titleBold : fonts.title;
  // Measured in the font that will be drawn, since the semibold title differs in width from the
  // regular one and the layout works from this width.
  const QFontMetricsF titleMetrics(titleFont);
  const QString title = cellText(cell.title, false);
  // Segments that are all empty count as no subtitle, so the layout is not asked for a line with
  // nothing on it.
  const bool hasSubtitle = std::any_of(cell.subtitle.begin(), cell.subtitle.end(),
                                       [](const auto& s) { return !s.text.empty(); });
  const auto layout = model::ProcessCells::name_layout(box.width(), box.height(), cell.marks.size(),
                                                       titleMetrics.horizontalAdvance(title), hasSubtitle);
  painter->save();
  painter->setClipRect(option.rect);
  const QRectF titleRect = cellRectFromBottom(box, layout.title);
  painter->setFont(titleFont);
  painter->setPen(cellTextColor(option));
  painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    titleMetrics.elidedText(title, Qt::ElideRight, titleRect.width()));

  painter->setRenderHint(QPainter::Antialiasing);
  // Both lists bound the loop: a mark for which the layout gives no rectangle is left out.
  for (std::size_t i = 0; i < cell.marks.size() && i < layout.marks.size(); ++i) {
    const auto& mark = cell.marks[i];
    drawSymbol(*painter, cellRectFromBottom(box, layout.marks[i]), mark.symbol, processMarkColor(mark.color, option.palette));
  }

  if (layout.subtitle) {
    const QRectF area = cellRectFromBottom(box, *layout.subtitle);
    const QFontMetricsF captionMetrics(fonts.caption);
    painter->setFont(fonts.caption);
    // Segments follow one another from x. With 100 px and needs of 60 and 70, the first is drawn
    // whole, the second is elided into the remaining 40, and x reaches the right edge, so a third
    // is not started.
    qreal x = area.left();
    const qreal right = area.right();
    for (const auto& segment : cell.subtitle) {
      if (x >= right) break;
      QString text = cellText(segment.text, cell.subtitle_is_path);
      const qreal room = right - x;
      const qreal need = captionMetrics.horizontalAdvance(text);
      if (need > room) {
        text = captionMetrics.elidedText(text, cell.subtitle_is_path ? Qt::ElideMiddle : Qt::ElideRight, room);
      }
      // On the selection's highlight every text takes the highlighted colour; the dot keeps the level.
      painter->setPen(cellIsSelected(option) ? cellTextColor(option) : processLevelColor(segment.level, option.palette));
      painter->drawText(QRectF(x, area.top(), room, area.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        text);
      x += std::min(need, room);
    }
  }
  painter->restore();
}

QSize ProcessNameDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  Q_UNUSED(option);
  Q_UNUSED(index);
  // One size for every row: no text is measured and no row is looked up to answer.
  return {220, 32};
}

void FigureDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  paintCellBackground(painter, option, index);
  const auto* row = processRowAt(index);
  if (!row) return;
  const auto key = ProcessTableModel::keyOf(index.column());
  const QString text = index.data(Qt::DisplayRole).toString();
  const auto tint = model::ProcessCells::tint(key, *row);
  QColor colour;
  // The order matters: selection comes first, so a level colour never lands on the highlight, and
  // the tint comes before the muted colour of User and Pid.
  if (cellIsSelected(option)) {
    colour = cellTextColor(option);
  } else if (tint) {
    colour = processLevelColor(tint, option.palette);
  } else if (key == model::SortKey::User || key == model::SortKey::Pid) {
    colour = AppTheme::secondaryText(option.palette);
  } else {
    colour = cellTextColor(option);
  }
  const auto& fonts = ProcessCellFonts::get();
  const QRect box = option.rect.adjusted(kCellPadding, 0, -kCellPadding, 0);
  const auto place = model::ProcessCells::figure_layout(box.width(), box.height());
  const QRectF field = cellRectFromBottom(box, place);
  // Figures sit on the right so that their digits line up; User holds text and starts on the left.
  const Qt::Alignment align = key == model::SortKey::User ? Qt::AlignLeft : Qt::AlignRight;
  painter->save();
  painter->setFont(fonts.figure);
  painter->setPen(colour);
  const QFontMetricsF metrics(fonts.figure);
  painter->drawText(field, align | Qt::AlignVCenter | Qt::TextSingleLine,
                    metrics.elidedText(text, Qt::ElideRight, field.width()));
  painter->restore();
}

}  // namespace ondara::ui
