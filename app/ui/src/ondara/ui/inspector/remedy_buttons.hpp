#pragma once
// The row of small buttons through which the user acts on one process: ask a regular app to quit,
// or have the daemon apply one of its process actions. Every button first opens a confirmation
// naming the action, the process and the consequence; the choice keeps the sample of the press, so
// a later refresh never changes which run is acted on. Under the row, the client's result line when
// it is this run's; and, for a copy of the app the daemon does not trust, why there are no actions.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtWidgets/QWidget>

#include "ondara/model/advice/advice.hpp"
#include "ondara/model/inspector/process_menu.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/ui/inspector/process_actions.hpp"

class QHBoxLayout;
namespace ondara::ui {
class LinesLabel;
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

  // The height of the largest offer (Quit and every process action) with the lines under it (the
  // last action's result, cut to two lines, and why the buttons are greyed) at `width`, on as many
  // rows as the buttons wrap onto there; one row when `width` is not known yet. What a host that
  // keeps its height whatever the row says must leave for it.
  static int tallestHeight(int width);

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
  // Whether a pid has a window to quit, asked of the desktop once in a while rather than at every
  // change of the client.
  std::unique_ptr<model::RememberedApps> apps_;
  bool can_quit_ = false;
  std::vector<model::RemedyAction> actions_offered_;
  std::string refused_;
  bool built_ = false;
  std::optional<model::RemedyChoice> pending_;
  std::optional<model::RemedyChoice> quitting_;
  QWidget* row_ = nullptr;
  WrappingRowLayout* row_layout_ = nullptr;
  LinesLabel* result_ = nullptr;
  QLabel* untrusted_ = nullptr;
  QLabel* refused_note_ = nullptr;
};

}  // namespace ondara::ui
