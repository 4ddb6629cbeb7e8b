/*
 * Dims a widget by laying a half-transparent child over it and undims it by deleting that child.
 * No separate flag is kept: the veil, found by its object name among the direct children, is the
 * state, so repeated calls with the same value change nothing.
 */
#include "ondara/ui/kit/stale_look.hpp"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

namespace ondara::ui {
namespace {

// How much of the dimmed content still shows through the veil.
constexpr qreal kStaleOpacity = 0.4;

const QString kVeilName = QStringLiteral("staleVeil");

class StaleVeil final : public QWidget {
 public:
  // The veil belongs to the covered widget and filters its events to follow its size. The explicit
  // show() is needed because a child added to a visible parent stays hidden until shown.
  explicit StaleVeil(QWidget& covered) : QWidget(&covered) {
    setObjectName(kVeilName);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    covered.installEventFilter(this);
    setGeometry(covered.rect());
    raise();
    show();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent()) {
      switch (event->type()) {
        case QEvent::Resize: setGeometry(parentWidget()->rect()); break;
        // A child added later would be stacked above the veil.
        case QEvent::ChildAdded:
        case QEvent::ChildPolished: raise(); break;
        default: break;
      }
    }
    return QWidget::eventFilter(watched, event);
  }

  void paintEvent(QPaintEvent*) override {
    QColor veil = parentWidget()->palette().color(QPalette::Window);
    // 1 - 0.4 gives a veil of 60 % opacity.
    veil.setAlphaF(1.0 - kStaleOpacity);
    QPainter(this).fillRect(rect(), veil);
  }
};

QWidget* veil_of(const QWidget& widget) {
  return widget.findChild<QWidget*>(kVeilName, Qt::FindDirectChildrenOnly);
}

}  // namespace

void show_stale(QWidget& widget, bool stale) {
  auto* veil = veil_of(widget);
  if (stale && !veil) new StaleVeil(widget);
  if (!stale && veil) delete veil;
}

bool shown_stale(const QWidget& widget) {
  const auto* veil = veil_of(widget);
  // isHidden() rather than isVisible(), so a veil counts even while its window is not on screen.
  return veil && !veil->isHidden();
}

}  // namespace ondara::ui
