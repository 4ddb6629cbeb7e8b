#pragma once
// A chart or list slot that shows a small spinner and a message at a fixed height while its data
// set is empty, and its content once there is data. The content is built only when there is data.

#include <functional>

#include <QtCore/QString>
#include <QtWidgets/QWidget>

class QLabel;
class QTimer;
class QVBoxLayout;

namespace ondara::ui {

// A small indeterminate progress indicator; it turns only while shown.
class Spinner : public QWidget {
  Q_OBJECT

 public:
  explicit Spinner(QWidget* parent = nullptr);
  ~Spinner() override;
  QSize sizeHint() const override { return {16, 16}; }
  bool isTurning() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
};

class LoadingOrContent : public QWidget {
  Q_OBJECT

 public:
  using MakeContent = std::function<QWidget*()>;

  LoadingOrContent(bool isEmpty, const QString& message, int height, MakeContent makeContent,
                   QWidget* parent = nullptr);

  bool isEmpty() const { return empty_; }
  // True to show the placeholder (the content is dropped); false to build and show the content.
  void setEmpty(bool empty);
  void setMessage(const QString& message);
  QString message() const;
  // The content while there is data, else null.
  QWidget* content() const { return content_; }
  QWidget* placeholder() const { return placeholder_; }

 private:
  bool empty_ = true;
  MakeContent make_;
  QVBoxLayout* layout_;
  QWidget* placeholder_;
  QLabel* message_;
  QWidget* content_ = nullptr;
};

}  // namespace ondara::ui
