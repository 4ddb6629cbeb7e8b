/*
 * Shows a row of remedy buttons for one process and, below it, the text of the last action's
 * result. A change in the client or a new process leads to a refresh, which works out what may be
 * offered and rebuilds the row if the offer differs from the one shown. A click opens a
 * confirmation that carries its own copy of the process sample, and the action goes to the client
 * or the quit helper once that is confirmed. Without a client there are no updates and no result
 * text.
 */
#include "ondara/ui/remedy_buttons.hpp"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/daemon_client.hpp"
#include "ondara/model/process_texts.hpp"
#include "ondara/model/shown_text.hpp"
#include "ondara/ui/app_theme.hpp"
#include "ondara/ui/wrapping_row_layout.hpp"

namespace ondara::ui {

RemedyButtons::RemedyButtons(model::ScoredProcess process, model::Advice::Text advice,
                             ProcessActions actions, QWidget* parent)
    : QWidget(parent),
      process_(std::move(process)),
      advice_(std::move(advice)),
      actions_(actions.withDefaults()) {
  setObjectName(QStringLiteral("remedyButtons"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  row_ = new QWidget(this);
  // Five buttons do not fit the inspector's width on one line: they go on in a second.
  row_layout_ = new WrappingRowLayout(row_);
  row_layout_->setContentsMargins(0, 0, 0, 0);
  row_layout_->setSpacing(6);
  column->addWidget(row_);
  result_ = new QLabel(this);
  result_->setObjectName(QStringLiteral("remedyResult"));
  result_->setTextFormat(Qt::PlainText);
  result_->setWordWrap(true);
  result_->setFont(AppTheme::font(TextStyle::Caption2));
  QPalette secondary = result_->palette();
  secondary.setColor(QPalette::WindowText, AppTheme::secondaryText(palette()));
  result_->setPalette(secondary);
  // At most two lines.
  result_->setMaximumHeight(QFontMetrics(result_->font()).lineSpacing() * 2 + 2);
  column->addWidget(result_);
  if (actions_.client != nullptr) {
    connect(actions_.client, &core::DaemonClient::changed, this, &RemedyButtons::refresh);
  }
  // The first refresh fills the row, so it has to come after row_layout_ and result_ exist.
  refresh();
}

void RemedyButtons::setProcess(const model::ScoredProcess& process,
                               const model::Advice::Text& advice) {
  process_ = process;
  advice_ = advice;
  refresh();
}

QString RemedyButtons::displayName() const {
  const auto app = model::app_name(process_.sample);
  return QString::fromStdString(app ? *app : process_.sample.name);
}

// Runs on every change the client reports, so buttons are kept while the offer stays the same. A
// button deleted between mouse press and release would never emit its click.
void RemedyButtons::refresh() {
  const auto* client = actions_.client;
  const bool can_quit = actions_.apps != nullptr &&
                        model::RemedyOffer::can_quit(process_.sample.pid, advice_, *actions_.apps);
  auto offered = model::RemedyOffer::actions(
      process_, advice_, client != nullptr ? client->remedySettings() : std::nullopt);
  // built_ forces the first build: an empty first offer could equal the starting members, and the
  // empty row would then not be hidden.
  if (!built_ || can_quit != can_quit_ || offered != actions_offered_) {
    can_quit_ = can_quit;
    actions_offered_ = std::move(offered);
    rebuildRow();
  }
  const auto& result = client != nullptr ? client->lastActionResult() : std::nullopt;
  result_->setVisible(result.has_value());
  result_->setText(result ? QString::fromStdString(model::shown_text(result->toStdString()))
                          : QString());
}

void RemedyButtons::rebuildRow() {
  built_ = true;
  // takeAt hands over the layout item but not its widget, so both are deleted; deleting the item
  // alone would leave the old button as a child of row_.
  while (auto* item = row_layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  auto add = [&](const QString& title, std::optional<model::RemedyAction> action) {
    auto* button = new QPushButton(title, row_);
    button->setFont(AppTheme::font(TextStyle::Callout));
    button->setAutoDefault(false);
    // The action is captured by value because the loop variable is gone by the time of the click.
    // An empty action stands for Quit.
    connect(button, &QPushButton::clicked, this, [this, action] { press(action); });
    row_layout_->addWidget(button);
  };
  if (can_quit_) add(QStringLiteral("Quit"), std::nullopt);
  for (const auto a : actions_offered_)
    add(QString::fromUtf8(model::title(a).data(), static_cast<int>(model::title(a).size())), a);
  row_->setVisible(can_quit_ || !actions_offered_.empty());
}

void RemedyButtons::press(std::optional<model::RemedyAction> action) {
  // The choice holds the sample of this moment: a refresh while the dialog is open changes nothing.
  const std::string name = model::shown_text(displayName().toStdString());
  model::RemedyChoice choice{action, process_.sample, name};
  // Quit and the remedies have separate slots, so one of each can wait for an answer, but a second
  // remedy is ignored while the first is open.
  auto& slot = action ? pending_ : quitting_;
  if (slot) return;  // one choice waits per slot
  slot = choice;
  const auto texts = model::confirm_texts(action, name);
  QPointer<RemedyButtons> self(this);
  // The callback works on copies of the actions and the choice, not on this object, so it does not
  // depend on the buttons still existing.
  const ProcessActions acts = actions_;
  QWidget* box = confirmProcessAction(this, texts, [acts, choice] {
    if (choice.action) {
      if (acts.client == nullptr) return;
      if (model::targets_process(*choice.action)) {
        acts.client->apply(*choice.action, choice.sample);
      } else {
        acts.client->apply(*choice.action);
      }
    } else {
      // The start time goes along with the pid because the system can give a finished process's
      // pid to a new one.
      quitConfirmed(acts, choice.sample.pid, choice.sample.start_time,
                    QString::fromStdString(choice.name));
    }
  });
  // Any way the box goes away frees the slot.
  connect(box, &QObject::destroyed, this, [self, action] {
    // The connection lasts until the QObject base is destroyed, when the slots are already gone.
    // The QPointer is cleared earlier, so a box that dies during this widget's teardown touches
    // nothing.
    if (self) (action ? self->pending_ : self->quitting_).reset();
  });
}

}  // namespace ondara::ui
