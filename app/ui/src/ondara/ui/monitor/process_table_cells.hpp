#pragma once
// How the process table draws its three kinds of cell: the level dot, the name cell (title, marks,
// coloured subtitle) and the figures. What goes into a cell comes from the pure `ProcessCells`
// rules; these delegates only paint it. Every text is drawn as plain text.

#include <optional>

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QStyledItemDelegate>

#include "ondara/model/monitor/process_cells.hpp"
#include "ondara/model/wire/records.hpp"

class QPalette;

namespace ondara::ui {

// A level's colour: green, orange, red; none in the secondary colour.
QColor processLevelColor(std::optional<model::Level> level, const QPalette& palette);
QColor processMarkColor(model::ProcessCells::MarkColor color, const QPalette& palette);

// The cells' fonts: the title (regular and semibold), the subtitle and the figures (tabular digits).
struct ProcessCellFonts {
  QFont title;
  QFont titleBold;
  QFont caption;
  QFont figure;
  static const ProcessCellFonts& get();
};

// Text shown in a cell is cut before it is measured: a 1 MiB command line costs no more than a
// short one. Paths keep their head and tail (they are elided in the middle).
QString cellText(const std::string& utf8, bool keepTail);

class LevelDotDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class ProcessNameDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class FigureDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace ondara::ui
