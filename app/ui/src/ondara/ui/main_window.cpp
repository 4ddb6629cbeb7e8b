/*
 * Builds a 480 by 320 window whose only content is a label with the title in bold 28-point type,
 * centred by a layout that fills the window.
 */
#include "ondara/ui/main_window.hpp"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace ondara::ui {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Ondara"));
  auto* title = new QLabel(QStringLiteral("Ondara"), this);
  title->setObjectName(QStringLiteral("title"));
  title->setAlignment(Qt::AlignCenter);
  QFont font = title->font();
  font.setPointSize(28);
  font.setBold(true);
  title->setFont(font);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title);
  resize(480, 320);
}

}  // namespace ondara::ui
