#pragma once
// The window of one native sample: progress while `ondac sample` runs, then its report with Copy
// and Save…, or the failure in orange. One window per request; each is kept in a list while open
// and forgotten when it closes. Closing a window never stops its child, whose outcome is then
// dropped.

#include <cstdint>
#include <optional>
#include <vector>

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/model/inspector/process_menu.hpp"
#include "ondara/ui/inspector/process_actions.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace ondara::ui {

class SampleReportWindow final : public QWidget {
  Q_OBJECT

 public:
  // Opens a new window and starts its run; returns at once. The window comes up centred over the
  // window of `from` (the one the sample was asked in), or in the middle of the screen.
  static SampleReportWindow* showSample(std::int32_t pid, const QString& name,
                                        const QString& socket, const ProcessActions& actions,
                                        QWidget* from = nullptr);
  // The sample windows open now, oldest first.
  static std::vector<SampleReportWindow*> openWindows();

  // A window without a run (screenshots and tests give it an outcome).
  SampleReportWindow(std::int32_t pid, QString name, ProcessActions actions,
                     QWidget* parent = nullptr);
  ~SampleReportWindow() override;

  void setOutcome(const model::SampleOutcome& outcome);
  const std::optional<model::SampleOutcome>& outcome() const { return outcome_; }
  QString proposedFileName() const;

  void copyReport();
  void save();

 private:
  std::int32_t pid_;
  QString name_;
  ProcessActions actions_;
  std::optional<model::SampleOutcome> outcome_;
  QStackedWidget* content_ = nullptr;
  QLabel* failure_ = nullptr;
  QPlainTextEdit* report_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace ondara::ui
