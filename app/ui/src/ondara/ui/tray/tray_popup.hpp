#pragma once
// The frameless popup the tray icon opens: the status headline and mode, the menu-bar strip, one
// row per reading (title, value, level colour), the load and CPU tiles with the three busiest
// applications, and the "Open Ondara" and "Quit Ondara" buttons. Esc closes it; Tab reaches every
// row and button.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include "ondara/model/tray/menu_bar_config.hpp"
#include "ondara/model/tray/menu_bar_snapshot.hpp"
#include "ondara/model/wire/records.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ondara::ui {

class HeadlineLabel;

// What the popup shows, made from the tray's state.
struct TrayPopupContent {
  QString headline;
  // The name a long headline cuts and the level words it keeps; empty name: none to cut.
  QString headline_name;
  QString headline_level;
  QString mode;
  std::optional<model::Level> level;
  model::MenuBarSnapshot snapshot;
  model::MenuBarConfig config;  // the strip's configuration
  std::optional<model::SystemState> system;
  std::optional<model::CpuBreakdown> breakdown;
  bool offline = false;  // the daemon is down
};

class TrayPopup final : public QWidget {
  Q_OBJECT

 public:
  explicit TrayPopup(QWidget* parent = nullptr);

  void setContent(const TrayPopupContent& content);
  // Shows the popup next to `anchor` (the tray icon's rectangle), or at the cursor when the tray
  // host gives no rectangle.
  void popUpAt(const QRect& anchor);

  // The level word of a reading, for its row's accessible description.
  static QString levelWord(model::Level level);
  static QColor levelColor(model::Level level, const QColor& normal);

 signals:
  void openRequested();
  void quitRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuild();

  TrayPopupContent content_;
  HeadlineLabel* headline_ = nullptr;
  QLabel* mode_ = nullptr;
  QLabel* strip_ = nullptr;
  QWidget* rows_ = nullptr;
  QWidget* tiles_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* quit_ = nullptr;
};

}  // namespace ondara::ui
