#pragma once
// The main window's sidebar pieces: tab buttons, the live figure cards with their bar histories,
// the battery and uptime rows, the limited-mode banner, the alert toggle and the system-monitor
// button's icon. They show what others hold and never ask the daemon for anything.

#include <functional>
#include <optional>
#include <vector>

#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include "ondara/model/shell/sidebar_geometry.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

class QPushButton;

namespace ondara::ui {

class AlertPreferences;

// What the live cards show, as the menu-bar sampler's latest snapshot holds it.
struct SidebarReadings {
  std::vector<double> cpu_history;
  QString io_text = QStringLiteral("—");
  std::vector<double> io_history;
  std::optional<double> net_in;
  std::optional<double> net_out;
  std::vector<model::TrafficPoint> network_history;
};

// The system monitors the Monitor button may open, in order of preference.
inline constexpr const char* kSystemMonitors[] = {"gnome-system-monitor", "plasma-systemmonitor",
                                                  "xfce4-taskmanager", "mate-system-monitor"};
// The first of them that `which` finds (a path, or empty when not found); none when none is.
std::optional<QString> find_system_monitor(const std::function<QString(const QString&)>& which);

// A one-line label that shrinks its font down to `smallest` of its size before it cuts its text
// at the end to fit its width.
class ShrinkingLabel final : public QLabel {
 public:
  ShrinkingLabel(double smallest, QWidget* parent = nullptr);
  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override { return {1, QLabel::minimumSizeHint().height()}; }
  // The whole text at the full size, whatever is shown now.
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit();
  double smallest_;
  int pixels_ = 0;
  QString full_;
};

class MetricBars final : public QWidget {
 public:
  explicit MetricBars(QWidget* parent = nullptr);
  // `scaleText` names what a full-height bar stands for ("100%", "3.1 MB/s"); it stands at the top
  // right, beside the bars.
  void setValues(std::vector<double> values, double scale, QColor color, QString scaleText = {});
  const std::vector<double>& values() const { return values_; }
  const QString& scaleText() const { return scale_text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<double> values_;
  double scale_ = 1;
  QColor color_;
  QString scale_text_;
};

class TrafficBars final : public QWidget {
 public:
  explicit TrafficBars(QWidget* parent = nullptr);
  // With samples, each half names its scale at the right: sent at the top, received at the bottom.
  void setSamples(std::vector<model::TrafficPoint> samples);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<model::TrafficPoint> samples_;
};

// An 18 × 18 picture of a monitor window with a pulse line.
class SystemMonitorIcon final : public QWidget {
 public:
  explicit SystemMonitorIcon(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {18, 18}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One tab's button: its symbol, title and one-line detail; coloured while selected.
class TabButton final : public QAbstractButton {
 public:
  TabButton(QString symbol, QColor colour, QWidget* parent = nullptr);
  void setTexts(const QString& title, const QString& detail);
  QString detail() const { return detail_; }
  QSize sizeHint() const override;
  // Never squeezed below its height: two tabs' texts must not run into each other.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  QColor colour_;
  QString detail_;
};

// A figure card: a title, a value line that starts with a dot in the card's colour, and a bar
// history 36 points high.
class FigureCard final : public QFrame {
 public:
  FigureCard(const QString& title, QWidget* bars, QWidget* parent = nullptr);
  // The value line: label texts after the dot, each with its own dot colour when given.
  ShrinkingLabel* addValue(QColor dot, bool secondary = false, double smallest = 0.8);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class BatteryRow final : public QWidget {
 public:
  explicit BatteryRow(QWidget* parent = nullptr);
  void setBattery(const model::BatteryState& battery);
  model::BatteryTone tone() const { return tone_; }
  QString text() const;

 private:
  QLabel* icon_;
  QLabel* percent_;
  QLabel* source_;
  model::BatteryTone tone_ = model::BatteryTone::Green;
};

// "up 3h 12m" since the boot time; hidden without a boot time or when the difference cannot be
// shown.
class UptimeRow final : public QWidget {
 public:
  explicit UptimeRow(QWidget* parent = nullptr);
  void setBootTime(std::optional<double> boot_unix_secs, double now_unix_secs);
  QString text() const;

 private:
  QLabel* label_;
  std::optional<double> boot_;  // what the tool-tip says
};

// The banner shown while the daemon runs without privileges.
class LimitedModeBanner final : public QFrame {
 public:
  static const QString kHeadline;
  static const QString kDetail;
  static const QString kUnavailable;

  explicit LimitedModeBanner(std::function<void()> authorize, QWidget* parent = nullptr);
  void setAuthorizeAvailable(bool available);
  // Shows the outcome of a failed authorization run under the texts, as written; empty hides it.
  void setOutcome(const QString& outcome);
  QPushButton* authorizeButton() const { return authorize_; }
  QString outcomeText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPushButton* authorize_;
  QLabel* failure_;
};

// The bell that turns critical notifications on and off.
class AlertToggle final : public QToolButton {
 public:
  static const QString kOnHelp;
  static const QString kOffHelp;
  explicit AlertToggle(AlertPreferences& alerts, QWidget* parent = nullptr);
  void refresh();

  enum class Look { Off, Problem, On };
  Look look() const { return look_; }

 private:
  AlertPreferences& alerts_;
  Look look_ = Look::Off;
};

}  // namespace ondara::ui
