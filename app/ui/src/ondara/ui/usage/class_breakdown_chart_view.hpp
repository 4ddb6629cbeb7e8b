#pragma once
// The "Energy by Class" card of the Usage tab: per process class its average power over the window,
// its share of the summed power as a bar, and how many processes it held. Where the platform does
// not measure per-process energy, power and share read "—", every bar is a 2 px stub and a note
// says so. A spinner and "No data yet" stand in while there are no rows, or the refusal's text.

#include <optional>
#include <vector>

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include "ondara/model/usage/usage_views.hpp"
#include "ondara/model/wire/history_records.hpp"

namespace ondara::ui {

class LoadingOrContent;
class SectionCard;

// The rows drawn with QPainter, 28 px each.
class ClassBars final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 28;
  static constexpr int kBarHeight = 14;
  static constexpr int kMinBar = 2;

  explicit ClassBars(QWidget* parent = nullptr);
  void setRows(std::vector<model::usage_views::ClassRow> rows);
  const std::vector<model::usage_views::ClassRow>& rows() const { return rows_; }
  // Where row `index`'s bar is drawn at the current width.
  QRectF barRect(std::size_t index) const;
  // The label column: as wide as the longest label (within a limit past which labels are cut).
  int labelWidth() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<model::usage_views::ClassRow> rows_;
};

class ClassBreakdownChartView final : public QWidget {
  Q_OBJECT

 public:
  static const QString kMeasuredNote;
  static const QString kNotMeasuredNote;

  // `energyMeasured`: whether the platform measures per-process energy (not on Linux).
  explicit ClassBreakdownChartView(bool energyMeasured = false, QWidget* parent = nullptr);

  // The rows to show and, while there are none, the reason the request failed (if it did).
  void set(const std::vector<model::ClassBreakdown>& breakdown, const std::optional<QString>& failure = {});

  SectionCard* card() const { return card_; }
  LoadingOrContent* slot() const { return slot_; }
  // The bars and the note while there are rows, else null.
  ClassBars* bars() const { return bars_; }
  QLabel* note() const { return note_; }

 private:
  bool measured_;
  SectionCard* card_;
  LoadingOrContent* slot_;
  QPointer<ClassBars> bars_;
  QPointer<QLabel> note_;
  std::vector<model::usage_views::ClassRow> rows_;
};

}  // namespace ondara::ui
