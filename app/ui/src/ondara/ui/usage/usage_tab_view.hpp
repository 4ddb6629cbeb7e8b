#pragma once
// The Usage tab: what used the computer over the chosen window. On the left a filterable list of
// the top 15 apps and of the recorded work sessions; on the right the inspector of the selected
// app, the detail of the selected session, or an overview (energy by class, a way to the
// Connections tab, the top consumers as bars). It asks for its three data sets when shown and when
// the window really changes while shown, pins the selected app into the live process view, and
// refreshes in place on every push, so that the selection and the scroll positions stay.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/model/kit/reading_capabilities.hpp"
#include "ondara/model/kit/time_window.hpp"
#include "ondara/model/wire/history_records.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/ui/kit/tab_entry.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace ondara::core {
class DaemonClient;
}
namespace ondara::model {
class ProcessNames;
}

namespace ondara::ui {

class ClassBreakdownChartView;
class CutLabel;
class HostNamer;
class LoadingOrContent;
class SearchField;
class SectionCard;
class SessionDetailView;
class SessionListRow;
class TimeWindowPicker;
class UsageColumnHeader;
class UsageFigures;
class UsageListRow;

// What is selected in the list: an app by its raw process name, or a session by its identity.
struct UsageSelection {
  enum class Kind { App, Session };
  Kind kind = Kind::App;
  std::string key;
  bool operator==(const UsageSelection&) const = default;
};

// The horizontal bars of the top consumers' mean scores, 28 px per series, painted.
class TopConsumersChart final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 28;
  // What the bars' length and the marks under them measure, written at the start of the marks.
  static inline const QString kScaleTitle = QStringLiteral("Score");
  explicit TopConsumersChart(QWidget* parent = nullptr);
  // The bars longest first, each named as the process list names it (`names`, when given).
  void setSeries(const std::vector<model::TopConsumerSeries>& series, const model::ProcessNames* names = nullptr);
  // Where bar `index` (longest first) is drawn at the current size.
  QRectF barRect(std::size_t index) const;
  // The bars' names, in their order.
  std::vector<QString> barNames() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Bar {
    QString name;
    double score = 0;
    bool operator==(const Bar&) const = default;
  };
  int labelWidth() const;
  double axisTop() const;
  std::vector<Bar> bars_;
};

class UsageTabView final : public QWidget {
  Q_OBJECT

 public:
  using OpenConnections = ui::OpenConnections;
  // The inspector of an app (opening on its history) with the footer below its history.
  using MakeInspector = std::function<QWidget*(core::DaemonClient& client, const QString& name,
                                               std::optional<model::ScoredProcess> live, std::function<void()> onClose,
                                               std::function<QWidget*()> footer)>;
  // Refreshes an inspector made by MakeInspector with the app's live row.
  using UpdateInspector = std::function<void(QWidget* inspector, std::optional<model::ScoredProcess> live)>;

  struct Hooks {
    // Names of remote hosts in the inspector's traffic card; the app's reverse-DNS cache by default.
    std::function<HostNamer*()> hostNamer;
    MakeInspector inspector;
    UpdateInspector updateInspector;
    // Whether the platform measures per-process energy (not on Linux).
    bool energyMeasured = model::ReadingCapabilities::this_platform().process_energy;
  };

  static constexpr int kTopLimit = 15;
  // Under the Apps header: what ranks the apps and where their cores come from, beside the CLI's
  // own figure of the same window.
  static const QString kAppsSource;
  static constexpr int kHostLimit = 500;

  UsageTabView(core::DaemonClient& client, OpenConnections openConnections, Hooks hooks, QWidget* parent = nullptr);
  UsageTabView(core::DaemonClient& client, OpenConnections openConnections, QWidget* parent = nullptr);
  ~UsageTabView() override;

  // Draws everything again from the client's state (done after every push, once per event-loop turn).
  void refresh();

  const std::optional<UsageSelection>& selection() const { return selection_; }
  void select(std::optional<UsageSelection> selection);
  const QString& searchText() const { return search_text_; }
  void setSearchText(const QString& text);

  // Parts, for tests, tools and benchmarks.
  SearchField* searchField() const { return search_; }
  TimeWindowPicker* picker() const { return picker_; }
  QSplitter* splitter() const { return splitter_; }
  QScrollArea* listScroll() const { return list_scroll_; }
  QLabel* noUsageLabel() const { return no_usage_; }
  UsageColumnHeader* appsHeader() const { return apps_header_; }
  QLabel* appsSource() const { return apps_source_; }
  UsageColumnHeader* sessionsHeader() const { return sessions_header_; }
  // The list's rows as shown: apps first, then sessions; hidden rows left out.
  std::vector<UsageListRow*> visibleRows() const;
  // The detail shown now: the inspector, the session detail, or the overview.
  QWidget* detail() const;
  QWidget* inspector() const { return inspector_; }
  SessionDetailView* sessionDetail() const { return session_detail_; }
  QWidget* overview() const;
  QScrollArea* detailScroll() const;
  ClassBreakdownChartView* classChart() const { return class_chart_; }
  LoadingOrContent* topConsumersSlot() const { return top_slot_; }
  TopConsumersChart* topConsumersChart() const;
  QPushButton* connectionsLink() const { return connections_link_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build();
  QWidget* buildOverview();
  void fetch();
  void pinSelection();
  void scheduleRefresh();
  void refreshList();
  void refreshDetail();
  void moveSelection(int step);
  std::optional<model::ScoredProcess> liveRow(const std::string& name) const;

  core::DaemonClient& client_;
  OpenConnections open_connections_;
  Hooks hooks_;
  std::optional<UsageSelection> selection_;
  QString search_text_;
  bool shown_ = false;
  model::TimeWindow shown_window_ = model::TimeWindow::LastHour;
  std::optional<std::string> pinned_;
  bool pin_sent_ = false;

  QTimer* refresh_timer_ = nullptr;
  TimeWindowPicker* picker_ = nullptr;
  QSplitter* splitter_ = nullptr;
  SearchField* search_ = nullptr;
  QStackedWidget* list_stack_ = nullptr;
  QScrollArea* list_scroll_ = nullptr;
  QLabel* no_usage_ = nullptr;
  QLabel* apps_source_ = nullptr;
  UsageColumnHeader* apps_header_ = nullptr;
  UsageColumnHeader* sessions_header_ = nullptr;
  QVBoxLayout* app_rows_layout_ = nullptr;
  QVBoxLayout* session_rows_layout_ = nullptr;
  std::vector<UsageListRow*> app_rows_;
  std::vector<UsageListRow*> session_rows_;

  QStackedWidget* detail_stack_ = nullptr;
  QScrollArea* overview_scroll_ = nullptr;
  QScrollArea* session_scroll_ = nullptr;
  SessionDetailView* session_detail_ = nullptr;
  QWidget* inspector_host_ = nullptr;
  QPointer<QWidget> inspector_;
  std::string inspector_name_;
  ClassBreakdownChartView* class_chart_ = nullptr;
  QPushButton* connections_link_ = nullptr;
  LoadingOrContent* top_slot_ = nullptr;
  QPointer<TopConsumersChart> top_chart_;
};

// One row of the Usage list: an app (display name and figures) or a session; clickable, marked
// while selected.
class UsageListRow final : public QWidget {
  Q_OBJECT

 public:
  UsageListRow(UsageSelection::Kind kind, QWidget* parent = nullptr);
  UsageSelection::Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }
  void setKey(std::string key) { key_ = std::move(key); }
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  // The app row's display name, or the session's name.
  QString titleText() const;
  QWidget* content() const { return content_; }
  std::function<void()> onClick;
  // Up (-1) or Down (+1) pressed on the row.
  std::function<void(int)> onStep;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  UsageSelection::Kind kind_;
  std::string key_;
  bool selected_ = false;
  QWidget* content_ = nullptr;
  CutLabel* app_name_ = nullptr;
  UsageFigures* app_figures_ = nullptr;
  SessionListRow* session_row_ = nullptr;

  friend class UsageTabView;
};

// The shell's Usage entry: the tab asks for its own data when shown.
TabEntry usage_tab_entry(UsageTabView::Hooks hooks = {});

}  // namespace ondara::ui
