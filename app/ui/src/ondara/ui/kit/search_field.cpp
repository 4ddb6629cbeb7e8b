#include "ondara/ui/kit/search_field.hpp"

#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QPainterPath>
#include <QtGui/QShortcut>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/symbols.hpp"

namespace ondara::ui {

SearchField::SearchField(const QString& prompt, QWidget* parent) : QWidget(parent) {
  const QColor secondary = AppTheme::secondaryText(palette());
  glass_ = new SymbolView("magnifyingglass", secondary, 14, this);
  edit_ = new QLineEdit(this);
  edit_->setFrame(false);
  edit_->setPlaceholderText(prompt);
  edit_->setAccessibleName(prompt);
  // The search goes to the daemon exactly as typed, up to the line edit's own ceiling.
  edit_->setMaxLength(32767);
  edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette clear = edit_->palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  edit_->setPalette(clear);
  clear_ = makeSymbolButton("xmark.circle.fill", secondary, QStringLiteral("Clear filter"), this);
  clear_->setIconSize(QSize(14, 14));
  clear_->setVisible(false);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 7, 10, 7);
  row->setSpacing(7);
  row->addWidget(glass_, 0, Qt::AlignVCenter);
  row->addWidget(edit_, 1);
  row->addWidget(clear_, 0, Qt::AlignVCenter);
  setFocusProxy(edit_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  edit_->installEventFilter(this);

  // Ctrl+F reaches the filter of whichever tab is showing: a hidden field's shortcut is inactive.
  auto* find = new QShortcut(QKeySequence::Find, this);
  find->setContext(Qt::WindowShortcut);
  QObject::connect(find, &QShortcut::activated, this, [this] {
    edit_->setFocus(Qt::ShortcutFocusReason);
    edit_->selectAll();
  });

  QObject::connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    showClear();
    emit textEdited(text);
  });
  QObject::connect(clear_, &QToolButton::clicked, this, [this] {
    edit_->clear();
    showClear();
    edit_->setFocus(Qt::OtherFocusReason);
    emit textEdited(QString());
  });
}

QString SearchField::text() const { return edit_->text(); }

void SearchField::setText(const QString& text) {
  if (edit_->text() == text) return;
  edit_->setText(text);
  showClear();
}

QString SearchField::prompt() const { return edit_->placeholderText(); }

bool SearchField::clearByKey() {
  if (edit_->text().isEmpty()) return false;
  edit_->clear();
  showClear();
  emit textEdited(QString());
  return true;
}

bool SearchField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_) {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
    // Esc clears a filter; on an empty one it goes on to whoever else wants it.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier && clearByKey()) {
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void SearchField::showClear() {
  // Hidden rather than disabled: an empty field has nothing to clear.
  clear_->setVisible(!edit_->text().isEmpty());
}

void SearchField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()), 8, 8);
  p.fillPath(card, AppTheme::cardBackground(palette()));
  // The line edit draws no frame, so the card shows where the keyboard is.
  if (edit_->hasFocus()) {
    p.setPen(QPen(palette().color(QPalette::Highlight), 2));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
  }
}

}  // namespace ondara::ui
