#pragma once
// The app's icon set: our own drawings of the designed symbols, looked up by the designed symbol
// name ("gearshape", "battery.25", ...) and drawn in the colour of each use. Drawn with QPainter on
// a 24 x 24 grid, so they stay sharp at every size and device pixel ratio.

#include <string_view>
#include <vector>

#include <QtCore/QRectF>
#include <QtCore/QSize>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

class QPainter;
class QToolButton;

namespace ondara::ui {

// Every symbol name the set draws, in a stable order.
const std::vector<std::string_view>& symbolNames();
bool hasSymbol(std::string_view name);

// Draws the symbol centred in `rect` (kept square) in `color`; false, drawing nothing, for a name
// the set does not know.
bool drawSymbol(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color);

// The symbol as a pixmap of `size` points at `ratio` device pixels per point; null for unknown.
QPixmap symbolPixmap(std::string_view name, QSize size, const QColor& color, qreal ratio = 1.0);
// The symbol as an icon in one colour (normal), the same at half opacity when disabled; drawn
// anew for every size asked. A null icon for unknown names.
QIcon symbolIcon(std::string_view name, const QColor& color);

// A widget that shows one symbol in one colour, for rows and labels.
class SymbolView : public QWidget {
  Q_OBJECT

 public:
  SymbolView(std::string_view name, const QColor& color, int points, QWidget* parent = nullptr);
  void setSymbol(std::string_view name);
  void setColor(const QColor& color);
  const QString& symbol() const { return name_; }
  const QColor& color() const { return color_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  QColor color_;
  int points_;
};

// A borderless button that shows only a symbol; the accessible name (and the tool-tip unless one
// is given) says what it does, since there is no text to read.
QToolButton* makeSymbolButton(std::string_view name, const QColor& color, const QString& accessibleName,
                              QWidget* parent = nullptr, const QString& toolTip = {});

}  // namespace ondara::ui
