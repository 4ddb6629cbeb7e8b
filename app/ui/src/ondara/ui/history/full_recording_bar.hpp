#pragma once
// The History toolbar's control of full recording (every process stored every 30 s for a chosen
// time): idle, a length picker and Start; recording, a red mark, the time left, the rows stored
// and Stop. A "?" button opens a short explanation with the expected cost, and a red warning mark
// shows while the daemon refused the last start. While shown it holds the client's recording poll.

#include <functional>
#include <memory>

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include "ondara/model/wire/tool_records.hpp"

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

namespace ondara::core {
class DaemonClient;
class OpenView;
}  // namespace ondara::core

namespace ondara::ui {

class SymbolView;

class FullRecordingBar final : public QWidget {
  Q_OBJECT

 public:
  using Clock = std::function<double()>;  // Unix seconds

  static const QString kPickerName;   // "Record all for"
  static const QString kHelpName;     // "About full recording"
  static const QString kHelpToolTip;  // "What does full recording do?"
  static const QString kRunningPrefix;  // "Recording everything: "

  explicit FullRecordingBar(core::DaemonClient& client, QWidget* parent = nullptr);
  ~FullRecordingBar() override;

  // The clock of the countdown; the client's by default.
  void setClock(Clock clock) { clock_ = std::move(clock); }

  model::RecordingLength length() const { return length_; }
  void setLength(model::RecordingLength length);
  bool isRecording() const;
  QString runningText() const;
  QString costText() const;
  bool helpShown() const;
  QWidget* helpPopup() const { return popup_; }

  QComboBox* picker() const { return picker_; }
  QPushButton* startButton() const { return start_; }
  QPushButton* stopButton() const { return stop_; }
  QToolButton* helpButton() const { return help_; }
  SymbolView* warningMark() const { return warning_; }
  // Redraws the countdown now (the 1-s timer's work).
  void tick();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();
  void toggleHelp();

  core::DaemonClient& client_;
  Clock clock_;
  model::RecordingLength length_ = model::RecordingLength::Hour;
  std::unique_ptr<core::OpenView> poll_;
  QTimer* timer_;
  SymbolView* mark_;
  QComboBox* picker_;
  QPushButton* start_;
  QLabel* running_;
  QPushButton* stop_;
  QToolButton* help_;
  SymbolView* warning_;
  QFrame* popup_;
  QLabel* popup_cost_;
};

}  // namespace ondara::ui
