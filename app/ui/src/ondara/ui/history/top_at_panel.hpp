#pragma once
// The History tab's floating panel of the processes that led at one moment: a header with the
// metric's title, the time and (while pinned) a close button, then one row per process with its
// value and a bar scaled to the first, and a hint; or one line when there is nothing to list. Its
// rows are buttons only while the moment is pinned. It draws its own shadow and rounded surface,
// and scrolls its list when it is given less height than it needs.

#include <functional>
#include <string>
#include <vector>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include "ondara/model/history/history_board.hpp"

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace ondara::ui {

// One process of the panel: its name, value and bar; a click chooses the process.
class TopAtRow final : public QAbstractButton {
  Q_OBJECT

 public:
  TopAtRow(model::history::TopAtPanelRow row, QWidget* parent = nullptr);
  const model::history::TopAtPanelRow& row() const { return row_; }
  // The bar's width at the row's current width.
  double barWidth() const;
  // The name as drawn: line breaks and controls shown as spaces, kept apart from the text around.
  static QString shownName(const std::string& name);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  model::history::TopAtPanelRow row_;
};

class TopAtPanel final : public QWidget {
  Q_OBJECT

 public:
  explicit TopAtPanel(QWidget* parent = nullptr);

  // What to show for the moment at `at` (Unix seconds).
  void set(const model::history::TopAtPanelModel& model, double at, bool pinned);
  std::function<void(const std::string& name)> onSelect;
  std::function<void()> onClose;

  // The panel's natural height at a width.
  int fittingHeight(int width) const;
  bool isPinned() const { return pinned_; }
  const model::history::TopAtPanelModel& model() const { return model_; }
  QString titleText() const;
  QString timeText() const;
  QString hintText() const;
  QString lineText() const;
  std::vector<TopAtRow*> rows() const;
  QToolButton* closeButton() const { return close_; }

  // The time as the header shows it: hour and minute in the user's locale.
  static QString timeOf(double at);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  model::history::TopAtPanelModel model_;
  bool pinned_ = false;
  bool built_ = false;
  QLabel* title_;
  QLabel* time_;
  QToolButton* close_;
  QScrollArea* scroll_;
  QWidget* body_;
  QVBoxLayout* body_layout_;
  QLabel* hint_ = nullptr;
  QLabel* line_ = nullptr;
  std::vector<TopAtRow*> rows_;
};

}  // namespace ondara::ui
