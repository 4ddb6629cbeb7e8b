#pragma once
// The small pieces of the traffic overview, also drawn by the world map: the two-colour received
// and sent bar scaled against the largest row of its list, the key to its colours, and one
// clickable row of a slice (its icon, label, bytes, share and bar).

#include <cstdint>
#include <functional>
#include <optional>

#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QPixmap>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include "ondara/model/kit/traffic_breakdown.hpp"

class QPainter;

namespace ondara::ui {

class TrafficBar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 4;
  TrafficBar(std::uint64_t bytesIn, std::uint64_t bytesOut, std::uint64_t largest, QWidget* parent = nullptr);
  // New figures; drawn again only when they differ.
  void setBytes(std::uint64_t bytesIn, std::uint64_t bytesOut, std::uint64_t largest);

  // The received colour (the theme's yellow) and the sent colour (pink), in `on`'s variant.
  static QColor received(const QWidget& on);
  static QColor sent(const QWidget& on);
  // Draws the bar of these figures into `area` (its height is the bar's), in `on`'s colours.
  static void draw(QPainter& painter, const QRectF& area, std::uint64_t bytesIn, std::uint64_t bytesOut,
                   std::uint64_t largest, const QWidget& on);

  QSize sizeHint() const override { return {120, kHeight}; }
  QSize minimumSizeHint() const override { return {0, kHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::uint64_t in_;
  std::uint64_t out_;
  std::uint64_t largest_;
};

// "↓ ■  ↑ ■" in the bar's colours.
class TrafficLegend final : public QWidget {
  Q_OBJECT

 public:
  explicit TrafficLegend(QWidget* parent = nullptr);
};

// A colour emoji (a flag, the house) drawn once in `font` and `colour` at `ratio` and kept: the font
// engine decodes a colour emoji's bitmap again each time it is measured or drawn, so rows show
// this picture instead.
QPixmap emoji_picture(const QString& emoji, const QFont& font, const QColor& colour, qreal ratio);

// The advance of one line of `text` in `font`, measured once and kept: the same texts (addresses,
// byte counts, names) come back with every refill, and measuring shapes the whole text.
int text_width(const QString& text, const QFont& font);

// One slice as a focusable flat button: a row of the key's icon, its label (and subtitle), the
// slice's total and share, and a traffic bar under it. Selected rows have a blue background.
// A row is reused for another slice with `setSlice`: its texts change in place, nothing is rebuilt.
// The row draws everything itself (no child widgets); its label is its accessible name and
// tool-tip, its subtitle, total and share its accessible description.
class SliceRow final : public QAbstractButton {
  Q_OBJECT

 public:
  SliceRow(const model::TrafficSlice& slice, std::uint64_t largest, bool selected,
           const std::optional<QString>& subtitle, std::optional<double> share, QWidget* parent = nullptr);

  void setSlice(const model::TrafficSlice& slice, std::uint64_t largest, bool selected,
                const std::optional<QString>& subtitle, std::optional<double> share);
  bool selected() const { return selected_; }
  const model::TrafficSlice& slice() const { return slice_; }
  // The texts as set: the whole label, the subtitle (empty when absent), the total and the share
  // (empty when absent).
  const QString& label() const { return label_; }
  const QString& subtitle() const { return subtitle_; }
  const QString& total() const { return total_; }
  const QString& share() const { return share_; }
  // The label as drawn at the current width (cut with an ellipsis when it does not fit).
  QString shownLabel() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Where the parts go at the current width.
  struct Placed {
    int label_width = 0;
    int total_x = 0;
    int share_x = 0;
  };
  Placed placed() const;
  void describe();

  model::TrafficSlice slice_;
  std::uint64_t largest_ = 0;
  bool selected_ = false;
  bool has_subtitle_ = false;
  bool has_share_ = false;
  QString icon_;
  QString label_;
  QString subtitle_;
  QString total_;
  QString share_;
  QFont subtitle_font_;
  // Measured once per text (the line heights once).
  int line_height_ = 0;
  int ascent_ = 0;
  int subtitle_height_ = 0;
  int subtitle_ascent_ = 0;
  int icon_width_ = 0;
  int label_width_ = 0;
  int total_width_ = 0;
  // The label and subtitle cut to the width they had when last drawn.
  mutable QString elided_label_;
  mutable QString elided_subtitle_;
  mutable int elided_width_ = -1;
};

}  // namespace ondara::ui
