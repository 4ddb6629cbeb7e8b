#pragma once
// Counts the paint events every widget of the application receives while it lives: what a view
// draws again when its data has not changed shows up as a count above zero.

#include <map>
#include <utility>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtGui/QPaintEvent>
#include <QtGui/QRegion>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace ondara::testkit {

class PaintCounter final : public QObject {
 public:
  PaintCounter() { QCoreApplication::instance()->installEventFilter(this); }
  ~PaintCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  PaintCounter(const PaintCounter&) = delete;
  PaintCounter& operator=(const PaintCounter&) = delete;

  int total() const {
    int n = 0;
    for (const auto& [widget, seen] : counts_) n += seen.second;
    return n;
  }
  // The painted widgets as "Class 'objectName' xN" (the parent's name where a widget has none).
  QString painted() const {
    QStringList out;
    for (const auto& [key, seen] : counts_) {
      const QObject* widget = seen.first.data();
      if (!widget) continue;
      const int count = seen.second;
      const QObject* named = widget;
      while (named && named->objectName().isEmpty()) named = named->parent();
      out << QStringLiteral("%1 '%2' x%3")
                 .arg(QString::fromLatin1(widget->metaObject()->className()),
                      named ? named->objectName() : QString(), QString::number(count));
    }
    return out.join(QStringLiteral(", "));
  }
  // Everything `widget` was asked to paint since the last reset.
  QRegion region(const QWidget* widget) const {
    const auto it = regions_.find(widget);
    return it == regions_.end() ? QRegion() : it->second;
  }
  void reset() {
    counts_.clear();
    regions_.clear();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
      auto& seen = counts_[watched];
      seen.first = watched;
      ++seen.second;
      regions_[watched] += static_cast<QPaintEvent*>(event)->region();
    }
    return false;
  }

 private:
  std::map<QObject*, std::pair<QPointer<QObject>, int>> counts_;
  std::map<const QObject*, QRegion> regions_;
};

// Runs the event loop until nothing is left to do: posted events, layouts and pending repaints.
inline void settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

}  // namespace ondara::testkit
