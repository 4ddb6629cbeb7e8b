#pragma once
// The side panel of one process, named by its process name: Now (the live detail with the daemon's
// inspect data, polled every 5 s while shown) or History (the stored history charts over the
// client's window, then an optional footer). History is all there is without a live process; the
// chosen mode stays and shows again when a live process is given. Everything refreshes in place
// when the client publishes, so scrolling and widgets survive every push.

#include <functional>
#include <memory>
#include <optional>

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/model/inspector/process_panels.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/ui/inspector/process_live_detail_view.hpp"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace ondara::core {
class DaemonClient;
}

namespace ondara::ui {

class CutLabel;
class KeyedTask;
class ProcessDetailView;
class SegmentedControl;
class Spinner;

class ProcessInspectorView : public QWidget {
  Q_OBJECT

 public:
  using Mode = model::Inspector::Mode;

  ProcessInspectorView(QString name, std::optional<model::ScoredProcess> live, Mode startsOn,
                       core::DaemonClient& client, std::function<void()> onClose,
                       std::function<QWidget*()> footer = {}, QWidget* parent = nullptr);
  ~ProcessInspectorView() override;

  // Refresh in place: another live row (or none), another process name.
  void setLive(std::optional<model::ScoredProcess> live);
  void setName(QString name);
  // Where the remedy buttons go in the Now mode's advice card.
  void setRemedySlot(RemedySlot slot);

  const QString& name() const { return name_; }
  Mode mode() const { return mode_; }
  Mode shownMode() const;
  // The picker's choice, as a click makes it.
  void chooseMode(Mode mode);

  // Parts, for tests and tools.
  SegmentedControl* picker() const { return picker_; }
  QToolButton* closeButton() const { return close_; }
  ProcessLiveDetailView* liveDetail() const { return live_detail_; }
  ProcessDetailView* historyCharts() const { return charts_; }
  QLabel* historyStatus() const { return history_status_; }
  QWidget* footer() const { return footer_; }
  QScrollArea* historyScroll() const { return history_scroll_; }

 private:
  void refresh();
  void refreshOnce();
  void rebuildPicker();
  void showNow();
  void showHistory();

  QString name_;
  std::optional<model::ScoredProcess> live_;
  Mode mode_;
  core::DaemonClient& client_;
  std::function<void()> on_close_;
  std::function<QWidget*()> make_footer_;
  std::unique_ptr<KeyedTask> inspect_task_;
  std::unique_ptr<KeyedTask> history_task_;
  QVBoxLayout* column_;
  CutLabel* title_;
  QToolButton* close_;
  QWidget* picker_box_;
  SegmentedControl* picker_ = nullptr;
  QString picker_history_label_;
  QStackedWidget* stack_;
  ProcessLiveDetailView* live_detail_;
  QScrollArea* history_scroll_;
  QVBoxLayout* history_column_;
  QWidget* history_loading_;
  QLabel* history_status_;
  ProcessDetailView* charts_;
  QWidget* footer_ = nullptr;
  bool refreshing_ = false;
  bool again_ = false;
};

}  // namespace ondara::ui
