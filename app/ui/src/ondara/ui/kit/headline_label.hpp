#pragma once
// A one-line status headline that may name a process ("<name> high +2"): where it does not fit,
// the name is cut in its middle with "…" and the level words after it stay whole. The whole
// headline is its tool-tip.

#include <QtCore/QString>
#include <QtWidgets/QLabel>

namespace ondara::ui {

class HeadlineLabel final : public QLabel {
 public:
  explicit HeadlineLabel(QWidget* parent = nullptr);
  // `name` is the part that may be cut (empty: the headline has none), `rest` what follows it.
  void setHeadline(const QString& name, const QString& rest);
  QString fullText() const { return name_ + rest_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fit();
  QString name_;
  QString rest_;
};

}  // namespace ondara::ui
