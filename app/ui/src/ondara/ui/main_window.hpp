#pragma once
// The app's main window. For now a placeholder that shows the product's name.

#include <QtWidgets/QWidget>

namespace ondara::ui {

class MainWindow final : public QWidget {
 public:
  explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace ondara::ui
