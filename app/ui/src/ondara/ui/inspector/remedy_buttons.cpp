#include "ondara/ui/inspector/remedy_buttons.hpp"

#include <algorithm>

#include <QtCore/QStringList>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/inspector/action_outcome.hpp"
#include "ondara/model/kit/process_texts.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/lines_label.hpp"
#include "ondara/ui/kit/wrapping_row_layout.hpp"

namespace ondara::ui {

namespace {

// Between the row of buttons and the lines under it.
constexpr int kRemedySpacing = 6;
// Between two buttons, and between two rows of them.
constexpr int kRowSpacing = 6;
// The result line names a process, and a name may be 200 characters long: it keeps to this many
// lines, cut with its whole text in the tool-tip, so that the row can keep room for it.
constexpr int kResultLines = 2;

}  // namespace

int RemedyButtons::tallestHeight(int width) {
  QWidget row;
  auto* layout = new WrappingRowLayout(&row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kRowSpacing);
  QStringList titles{QStringLiteral("Quit")};
  for (const auto a : {model::RemedyAction::Background, model::RemedyAction::Foreground, model::RemedyAction::Terminate,
                       model::RemedyAction::Pause, model::RemedyAction::Resume}) {
    titles << QString::fromUtf8(model::title(a).data(), static_cast<int>(model::title(a).size()));
  }
  QPushButton* first = nullptr;
  for (const auto& title : titles) {
    auto* button = new QPushButton(title, &row);
    button->setFont(AppTheme::font(TextStyle::Callout));
    layout->addWidget(button);
    if (first == nullptr) first = button;
  }
  const int buttons = width > 0 ? layout->heightForWidth(width) : layout->sizeHint().height();
  const QFont caption = AppTheme::font(TextStyle::Caption2);
  // Under the buttons: the last action's result, as many lines as it may take, and the reason they
  // are greyed.
  const int result = LinesLabel::linesHeight(caption, kResultLines);
  const int reason = QFontMetrics(caption).height();
  const int offered = buttons + kRemedySpacing + result + kRemedySpacing + reason;
  // A copy the daemon does not trust: at most Quit, the result, and why there are no actions, as
  // that note wraps at this width.
  QLabel note(untrustedNote());
  note.setFont(caption);
  note.setWordWrap(true);
  const int note_height = width > 0 ? note.heightForWidth(width) : note.sizeHint().height();
  const int untrusted =
      first->sizeHint().height() + kRemedySpacing + result + kRemedySpacing + std::max(note_height, reason);
  return std::max(offered, untrusted);
}

RemedyButtons::RemedyButtons(model::ScoredProcess process, model::Advice::Text advice,
                             ProcessActions actions, QWidget* parent)
    : QWidget(parent),
      process_(std::move(process)),
      advice_(std::move(advice)),
      actions_(actions.withDefaults()) {
  setObjectName(QStringLiteral("remedyButtons"));
  if (actions_.apps != nullptr) {
    apps_ = std::make_unique<model::RememberedApps>(*actions_.apps, actions_.now);
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kRemedySpacing);
  row_ = new QWidget(this);
  // Five buttons do not fit the inspector's width on one line: they go on in a second.
  row_layout_ = new WrappingRowLayout(row_);
  row_layout_->setContentsMargins(0, 0, 0, 0);
  row_layout_->setSpacing(kRowSpacing);
  column->addWidget(row_);
  result_ = new LinesLabel(kResultLines, this);
  result_->setObjectName(QStringLiteral("remedyResult"));
  result_->setFont(AppTheme::font(TextStyle::Caption2));
  QPalette secondary = result_->palette();
  secondary.setColor(QPalette::WindowText, AppTheme::secondaryText(palette()));
  result_->setPalette(secondary);
  column->addWidget(result_);
  refused_note_ = new QLabel(this);
  refused_note_->setObjectName(QStringLiteral("remedyRefused"));
  refused_note_->setTextFormat(Qt::PlainText);
  refused_note_->setFont(AppTheme::font(TextStyle::Caption2));
  refused_note_->setPalette(secondary);
  refused_note_->hide();
  column->addWidget(refused_note_);
  untrusted_ = new QLabel(this);
  untrusted_->setObjectName(QStringLiteral("remedyUntrusted"));
  untrusted_->setTextFormat(Qt::PlainText);
  untrusted_->setWordWrap(true);
  untrusted_->setFont(AppTheme::font(TextStyle::Caption2));
  untrusted_->setPalette(secondary);
  untrusted_->setVisible(false);
  column->addWidget(untrusted_);
  if (actions_.client != nullptr) {
    connect(actions_.client, &core::DaemonClient::changed, this, &RemedyButtons::refresh);
  }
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

void RemedyButtons::refresh() {
  const auto* client = actions_.client;
  const bool can_quit =
      apps_ != nullptr && model::RemedyOffer::can_quit(process_.sample.pid, advice_, *apps_);
  auto offered = model::RemedyOffer::actions(
      process_, advice_, client != nullptr ? client->remedySettings() : std::nullopt);
  auto refused = client != nullptr ? model::RemedyOffer::refusal(process_.sample, client->callerUid(),
                                                                 client->loginUidMin())
                                         .value_or(std::string())
                                   : std::string();
  if (!built_ || can_quit != can_quit_ || offered != actions_offered_ || refused != refused_) {
    can_quit_ = can_quit;
    actions_offered_ = std::move(offered);
    refused_ = std::move(refused);
    rebuildRow();
  }
  // A result shows only under the run it was for: never another process's refusal here.
  auto result = client != nullptr ? client->lastActionResult() : std::nullopt;
  if (result && !model::result_belongs(client->lastActionTarget(), process_.sample)) result.reset();
  result_->setVisible(result.has_value());
  result_->setFullText(result ? QString::fromStdString(model::shown_text(result->toStdString())) : QString());
  // Where the actions would be, a copy the daemon does not trust says why there are none.
  const bool untrusted = client != nullptr && model::untrusted(client->remedySettings());
  if (untrusted && untrusted_->text().isEmpty()) untrusted_->setText(untrustedNote());
  untrusted_->setVisible(untrusted);
}

void RemedyButtons::rebuildRow() {
  built_ = true;
  while (auto* item = row_layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QString note = refused_.empty() ? QString() : QString::fromStdString(model::refusal_note(refused_));
  auto add = [&](const QString& title, std::optional<model::RemedyAction> action) {
    auto* button = new QPushButton(title, row_);
    button->setFont(AppTheme::font(TextStyle::Callout));
    button->setAutoDefault(false);
    // What the daemon would refuse stays in view, greyed, with the reason: never a dead end offered.
    if (action && !note.isEmpty()) {
      button->setEnabled(false);
      button->setToolTip(note);
    }
    connect(button, &QPushButton::clicked, this, [this, action] { press(action); });
    row_layout_->addWidget(button);
  };
  if (can_quit_) add(QStringLiteral("Quit"), std::nullopt);
  for (const auto a : actions_offered_)
    add(QString::fromUtf8(model::title(a).data(), static_cast<int>(model::title(a).size())), a);
  row_->setVisible(can_quit_ || !actions_offered_.empty());
  refused_note_->setText(note);
  refused_note_->setVisible(!note.isEmpty() && !actions_offered_.empty());
}

void RemedyButtons::press(std::optional<model::RemedyAction> action) {
  // The choice holds the sample of this moment: a refresh while the dialog is open changes nothing.
  const std::string name = model::shown_text(displayName().toStdString());
  model::RemedyChoice choice{action, process_.sample, name};
  auto& slot = action ? pending_ : quitting_;
  if (slot) return;  // one choice waits per slot
  slot = choice;
  const auto texts = model::confirm_texts(action, name);
  QPointer<RemedyButtons> self(this);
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
      quitConfirmed(acts, choice.sample.pid, choice.sample.start_time,
                    QString::fromStdString(choice.name));
    }
  });
  // Any way the box goes away frees the slot.
  connect(box, &QObject::destroyed, this, [self, action] {
    if (self) (action ? self->pending_ : self->quitting_).reset();
  });
}

}  // namespace ondara::ui
