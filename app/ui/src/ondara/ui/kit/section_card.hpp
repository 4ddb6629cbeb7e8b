#pragma once
// A titled card around one block of content (a chart, a list, a group of rows): the heading and an
// optional one-line note beside it, the content below, on a rounded, bordered, lightly shadowed
// surface. The card sets no size of its own.

#include <array>
#include <optional>

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

class QLabel;
class QPainter;
class QPalette;
class QRectF;

namespace ondara::ui {

class ElidedLabel;

class SectionCard : public QWidget {
  Q_OBJECT

 public:
  // The card takes `content` as its child.
  SectionCard(const QString& title, const std::optional<QString>& subtitle, QWidget* content,
              QWidget* parent = nullptr);

  QString title() const;
  void setTitle(const QString& title);
  // Absent: no note is drawn.
  std::optional<QString> subtitle() const;
  void setSubtitle(const std::optional<QString>& subtitle);
  QWidget* content() const { return content_; }
  // Draws the card's surface (shadow, fill and border) filling `area`, in `colours`.
  static void drawSurface(QPainter& painter, const QRectF& area, const QPalette& colours);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* title_;
  ElidedLabel* subtitle_;
  QWidget* content_;
  // The surface drawn once on a small square, stretched to any size while the pixel ratio and the
  // palette stay: a repaint or a new height copies pixels instead of filling rounded shapes again.
  QImage surface_;
  std::array<QPixmap, 4> edges_;
  QColor middle_;
  qint64 surface_palette_ = 0;
};

// One line of text cut at its end with an ellipsis when it does not fit; the tool-tip shows it whole.
class ElidedLabel : public QWidget {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  // The text as drawn at the current width.
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

}  // namespace ondara::ui
