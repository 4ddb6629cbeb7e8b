#pragma once
// What the Monitor tab's overview widgets draw alike: the level colours, the digit font, and the
// few symbols the overview needs beyond the app's icon set (warning triangle, octagon, raised
// arrow, swap arrows, flame), drawn on the same 24 x 24 grid.

#include <string_view>

#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>

#include "ondara/model/wire/records.hpp"

class QPainter;

namespace ondara::ui {

// Green, orange or red in the variant for this widget's appearance.
QColor level_colour(model::Level level, const QWidget& on);
// `colour` at `opacity`.
QColor with_opacity(QColor colour, double opacity);

// A font whose digits all have one width, at `pixels` (Qt 6.4 cannot ask a font for tabular
// figures, so a family that draws them so is chosen).
QFont digits_font(int pixels, QFont::Weight weight = QFont::Normal);

// Draws the named symbol in `rect`: the app's set first, then the overview's own; false for a name
// neither knows.
bool draw_overview_symbol(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& colour);

// One symbol in one colour, square, at `points`.
class OverviewSymbol final : public QWidget {
 public:
  OverviewSymbol(std::string_view name, const QColor& colour, int points, QWidget* parent = nullptr);
  void setSymbol(std::string_view name, const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
  QColor colour_;
};

}  // namespace ondara::ui
