#pragma once
// The row of small buttons through which the user acts on one process: ask a regular app to quit,
// or have the daemon apply one of its process actions. Every button first opens a confirmation
// naming the action, the process and the consequence; the choice keeps the sample of the press, so
// a later refresh never changes which run is acted on. Under the row, the client's result line when
// it is this run's; and, for a copy of the app the daemon does not trust, why there are no actions.

#include <optional>
#include <string>
#include <vector>

#include <QtWidgets/QWidget>

#include "ondara/model/advice/advice.hpp"
#include "ondara/model/inspector/process_menu.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/ui/inspector/process_actions.hpp"

class QCheckBox;
class QHBoxLayout;
namespace ondara::ui {
class WrappingRowLayout;
}
class QLabel;
class QPushButton;

namespace ondara::core {
class DaemonClient;
}

namespace ondara::ui {

class RemedyButtons final : public QWidget {
  Q_OBJECT

 public:
  RemedyButtons(model::ScoredProcess process, model::Advice::Text advice, ProcessActions actions,
                QWidget* parent = nullptr);

  // Refreshes in place (the process's newer sample, the advice shown for it).
  void setProcess(const model::ScoredProcess& process, const model::Advice::Text& advice);

  // What is offered now: "Quit" when the app may be asked, then the daemon's actions.
  bool offersQuit() const { return can_quit_; }
  const std::vector<model::RemedyAction>& offeredActions() const { return actions_offered_; }
  const std::optional<model::RemedyChoice>& pending() const { return pending_; }
  const std::optional<model::RemedyChoice>& quitting() const { return quitting_; }
  // Why the daemon will refuse the offered actions for this process ("owned by root"): they show
  // greyed, with that reason under them. Empty when they may be pressed.
  const std::string& refusal() const { return refused_; }

 private:
  void refresh();
  void rebuildRow();
  void press(std::optional<model::RemedyAction> action);
  QString displayName() const;

  model::ScoredProcess process_;
  model::Advice::Text advice_;
  ProcessActions actions_;
  bool can_quit_ = false;
  std::vector<model::RemedyAction> actions_offered_;
  std::string refused_;
  bool built_ = false;
  std::optional<model::RemedyChoice> pending_;
  std::optional<model::RemedyChoice> quitting_;
  QWidget* row_ = nullptr;
  WrappingRowLayout* row_layout_ = nullptr;
  QLabel* result_ = nullptr;
  QLabel* untrusted_ = nullptr;
  QLabel* refused_note_ = nullptr;
};

// The settings' "Actions" section: for each kind of process action, whether the daemon carries it
// out for the app and for the command-line client too, as the daemon last reported. A click sends
// both flags (the new one and the other as reported) and puts the switch back until the answer;
// rows are locked when the daemon does not take this client for the app. Fetched on every show.
class RemedySettingsSection final : public QWidget {
  Q_OBJECT

 public:
  // After the untrusted copy's note (which names the installed program the daemon trusts).
  static inline const QString kReadOnly = QStringLiteral("These settings are read-only here.");
  static inline const QString kFooter = QStringLiteral(
      "Never on system services, core Linux processes, security agents, other users' processes (unless you "
      "are root) or Ondara itself. Every attempt is logged: ondac actions log.");
  static inline const QString kNoBackup =
      QStringLiteral("Not available on Linux: there is no system backup service to stop.");

  explicit RemedySettingsSection(core::DaemonClient& client, QWidget* parent = nullptr);
  void refresh();
  // The two switches of a kind's row.
  QCheckBox* toggle(model::RemedyKind kind) const;
  QCheckBox* cliToggle(model::RemedyKind kind) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Row {
    model::RemedyKind kind = model::RemedyKind::Background;
    QWidget* line = nullptr;
    QCheckBox* enabled = nullptr;
    QCheckBox* cli = nullptr;
  };
  void clicked(model::RemedyKind kind, bool main, bool value);

  core::DaemonClient& client_;
  QLabel* refused_;
  QLabel* read_only_;
  QWidget* rows_;
  QLabel* footer_;
  QLabel* state_;
  std::vector<Row> row_list_;
};

}  // namespace ondara::ui
