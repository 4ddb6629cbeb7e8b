#pragma once
// The building blocks of the process panels: a titled card on the card background, a label and
// value row, a one-line label cut at its head, middle or end with the whole text as its tool-tip,
// and the helpers that turn outside text (names, paths, hosts) into safe plain text.

#include <string_view>

#include <QtCore/QString>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include "ondara/ui/kit/app_theme.hpp"

class QVBoxLayout;

namespace ondara::ui {

// Outside text as shown: control, direction and invalid bytes replaced by U+FFFD.
QString shownText(std::string_view text);
// A tool-tip of outside text: cut, and escaped so that markup stays literal.
QString shownTip(std::string_view text);

// A plain-text label in a text style; `secondary` draws it in the secondary colour.
QLabel* panelLabel(const QString& text, TextStyle style, bool secondary = false, QWidget* parent = nullptr);
// Sets the label's text colour.
void setTextColor(QWidget* label, const QColor& color);

// One line cut with an ellipsis where it does not fit; the tool-tip shows the whole text.
class CutLabel : public QLabel {
  Q_OBJECT

 public:
  explicit CutLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
  // `text` is shown as it stands (plain text); the tool-tip is `tip` when given, else the text.
  void setFullText(const QString& text, const QString& tip = {});
  const QString& fullText() const { return full_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void cut();
  Qt::TextElideMode mode_;
  QString full_;
};

// A titled card: the title in the caption font, semibold, then the content, 9 pt inside, spacing 5,
// on the card background with rounded corners.
class InspectorCard : public QWidget {
  Q_OBJECT

 public:
  explicit InspectorCard(const QString& title, QWidget* parent = nullptr);
  void setTitle(const QString& title);
  QString title() const;
  QVBoxLayout* body() const { return body_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* title_;
  QVBoxLayout* body_;
};

// One fact: the label in the secondary colour, a flexible space, the value.
class InspectorRow : public QWidget {
  Q_OBJECT

 public:
  InspectorRow(const QString& label, const QString& value, QWidget* parent = nullptr);
  void setLabel(const QString& label);
  void setValue(const QString& value);
  QString label() const;
  QString value() const;
  QLabel* valueLabel() const { return value_; }

 private:
  QLabel* label_;
  QLabel* value_;
};

}  // namespace ondara::ui
