#pragma once
// The Monitor tab's work area: a header with the filter field and the severity and signature
// pickers, and below it the daemon's process rows in the process table. The list neither filters,
// sorts nor caps anything: it sends its sort, filters and search text to the daemon client as the
// process-view request whenever they change, and shows the rows of the last view the client took
// in. Selection and sort belong to the host: the setters take them without any signal, and the
// signals are emitted only for what the user does.

#include <cstdint>
#include <optional>

#include <QtWidgets/QWidget>

#include "ondara/model/monitor/process_view_spec.hpp"
#include "ondara/ui/kit/process_menu_hook.hpp"

class QComboBox;
class QLabel;
class QStackedWidget;

namespace ondara::core {
class DaemonClient;
}

namespace ondara::ui {

class ProcessTable;
class SearchField;
class SegmentedControl;

class ProcessListView : public QWidget {
  Q_OBJECT

 public:
  // What the list hands to the client: the four choices that shape the rows.
  struct Request {
    model::ProcessSort sort;
    model::LevelFilter level = model::LevelFilter::All;
    model::SigningFilter signing = model::SigningFilter::All;
    QString search;
    bool operator==(const Request&) const = default;
  };

  explicit ProcessListView(core::DaemonClient& client, QWidget* parent = nullptr);
  ~ProcessListView() override;

  // The host's state; none of these emits a signal.
  void setSelectedProcessId(std::optional<std::int32_t> pid);
  void setSort(const model::ProcessSort& sort);
  void setCompact(bool compact);
  void setTotalRam(std::optional<std::uint64_t> totalRam);
  void setProcessMenuHook(ProcessMenuHook hook);
  // Fills the filter field as if the user had typed the text (tools and hosts that open filtered).
  void setSearchText(const QString& text);

  std::optional<std::int32_t> selectedProcessId() const { return selected_; }
  const model::ProcessSort& sort() const { return sort_; }
  bool compact() const { return compact_; }
  // The request as it stands now (sent or about to be).
  Request request() const;

  // The parts, for the host's focus chain, tests and tools.
  SearchField* searchField() const { return search_; }
  SegmentedControl* severitySegments() const { return severity_segments_; }
  QComboBox* severityPopUp() const { return severity_popup_; }
  QComboBox* signaturePicker() const { return signature_; }
  ProcessTable* table() const { return table_; }
  // The "Showing the first …" note under the table (hidden when every match is shown).
  QLabel* limitNote() const { return note_; }
  // The result line of the last action, under the table where a row's menu acts.
  QLabel* actionResult() const { return action_result_; }
  // The placeholder shown until the first process view arrives, and when the filters leave no row.
  QWidget* emptyState() const { return empty_; }
  QLabel* emptyTitle() const { return empty_title_; }
  QLabel* emptyDescription() const { return empty_description_; }

  // The texts of the picker items for a view's counts (none: every count is 0).
  static QStringList severityItems(const std::optional<model::ProcessView>& view);
  static QStringList signatureItems(const std::optional<model::ProcessView>& view);
  // The note under the table, or empty when every match is shown.
  static QString limitNoteText(std::size_t rows, std::int64_t matching);

 signals:
  void selectedProcessIdChanged(std::optional<std::int32_t> pid);
  void sortChanged(ondara::model::ProcessSort sort);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void scheduleRefresh();
  void refresh();
  // Sends the request when it differs from the last one sent (always on the first showing).
  void requestChanged();
  void setLevelFilter(model::LevelFilter level);
  void setSigningFilter(model::SigningFilter signing);
  void showPickers();

  core::DaemonClient& client_;
  std::optional<std::int32_t> selected_;
  model::ProcessSort sort_;
  bool compact_ = false;
  std::optional<std::uint64_t> total_ram_;
  QString search_text_;
  model::LevelFilter level_ = model::LevelFilter::All;
  model::SigningFilter signing_ = model::SigningFilter::All;
  std::optional<Request> sent_;
  bool refresh_pending_ = false;
  bool shown_ = false;

  SearchField* search_;
  SegmentedControl* severity_segments_;
  QComboBox* severity_popup_;
  QComboBox* signature_;
  QStackedWidget* content_;
  QWidget* empty_;
  QLabel* empty_title_;
  QLabel* empty_description_;
  ProcessTable* table_;
  QLabel* note_;
  QLabel* action_result_;
};

}  // namespace ondara::ui
