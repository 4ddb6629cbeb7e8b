/*
 * Shows a process's two advice texts and, where a model is usable, lets the user swap them for a
 * generated explanation. Each set() stores the process, its advice and the socket; explain() then
 * fetches a digest and hands it with the advice to the explainer, both bound to one context
 * object. The answer lands in explained_, which refresh() prefers over the stored advice. Deleting
 * the context object is how a running request is dropped, on a change of process run or on
 * destruction.
 */
#include "ondara/ui/advice/explained_advice_view.hpp"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/inspector_card.hpp"

namespace ondara::ui {

const QString ExplainedAdviceView::kAttribution =
    QStringLiteral("Written on this computer by a local language model from the evidence.");

ExplainedAdviceView::ExplainedAdviceView(std::shared_ptr<core::AdviceModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  meaning_ = panelLabel({}, TextStyle::Caption, false, this);
  meaning_->setWordWrap(true);
  action_ = panelLabel({}, TextStyle::Caption, true, this);
  action_->setWordWrap(true);
  // The texts name the process: a long name is one word that wrapping cannot break, and must not
  // set the width of the panel that holds them. It is cut at the panel's edge instead.
  for (auto* text : {meaning_, action_}) text->setMinimumWidth(1);
  column->addWidget(meaning_);
  column->addWidget(action_);
  // Asked once, at construction: a model that gains a context size later adds no row. Without the
  // row its widgets stay null, which refresh() relies on.
  if (model_ && model_->context_size()) {
    row_ = new QWidget(this);
    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    button_ = new QPushButton(QStringLiteral("Explain"), row_);
    button_->setObjectName(QStringLiteral("explainAdvice"));
    button_->setFont(AppTheme::font(TextStyle::Caption));
    button_->setAccessibleName(QStringLiteral("Explain"));
    connect(button_, &QPushButton::clicked, this, &ExplainedAdviceView::explain);
    busy_ = new QProgressBar(row_);
    // An empty range makes the bar a moving busy indicator without a percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(48, 8);
    busy_->setAccessibleName(QStringLiteral("Explaining"));
    attribution_ = panelLabel(kAttribution, TextStyle::Caption2, true, row_);
    attribution_->setWordWrap(true);
    row->addWidget(button_);
    row->addWidget(busy_);
    row->addWidget(attribution_, 1);
    column->addWidget(row_);
  }
  refresh();
}

// The context object is a child and would be deleted anyway, but only after this class's members
// are gone; cancelling here ends the request while they still exist.
ExplainedAdviceView::~ExplainedAdviceView() { cancel(); }

void ExplainedAdviceView::cancel() {
  // Deleting the ask's context kills its child and drops any later answer.
  delete ask_.data();
  ask_ = nullptr;
  asking_ = false;
}

void ExplainedAdviceView::set(const model::ProcessSample& process, const model::Advice::Text& advice,
                              const QString& socket) {
  // A pid can be used again, so the start time counts too: pid 812 started at 100 and pid 812
  // started at 500 are two runs. The first call has no run to compare with and counts as a new
  // one.
  const bool same_run = has_run_ && process.pid == process_.pid && process.start_time == process_.start_time;
  if (!same_run) {
    // Otherwise an answer about the former process could appear under the new one.
    cancel();
    explained_.reset();
  }
  has_run_ = true;
  process_ = process;
  advice_ = advice;
  socket_ = socket;
  refresh();
}

void ExplainedAdviceView::explain() {
  // One request at a time, and none before set() has named a process.
  if (asking_ || !model_ || !has_run_) return;
  asking_ = true;
  auto* ask = new QObject(this);
  ask_ = ask;
  // A copy, since set() may bring newer advice for the same run while the request is under way;
  // the answer has to be compared with the text that was sent.
  const model::Advice::Text asked = advice_;
  refresh();
  core::WhyDigest::fetch(
      process_, socket_, ask,
      [this, ask, asked](const std::optional<QString>& digest) {
        // Without a digest the explainer still runs, on an empty one.
        core::AdviceExplainer::explain(digest.value_or(QString()), asked, model_, ask,
                                       [this, ask, asked](const model::Advice::Text& result) {
                                         // Getting the same text back means there is no
                                         // explanation: the stored advice stays and the
                                         // attribution stays hidden, as no model wrote what is
                                         // shown.
                                         if (result == asked) {
                                           explained_.reset();
                                         } else {
                                           explained_ = result;
                                         }
                                         asking_ = false;
                                         // Deleted later, not here, because this callback runs
                                         // with that object as its context.
                                         ask->deleteLater();
                                         ask_ = nullptr;
                                         refresh();
                                         // Emitted last, so that a listener finds the flag, the
                                         // texts and the labels already updated.
                                         emit answered();
                                       });
      },
      ondac_path_, limits_);
}

void ExplainedAdviceView::refresh() {
  const model::Advice::Text& shown = explained_ ? *explained_ : advice_;
  meaning_->setText(shownText(shown.meaning));
  action_->setText(shownText(shown.action));
  // An empty text hides its label, which then takes no space in the column.
  meaning_->setVisible(!shown.meaning.empty());
  action_->setVisible(!shown.action.empty());
  // Without a usable model there is no row, and its three widgets must not be touched.
  if (row_ == nullptr) return;
  button_->setEnabled(!asking_);
  busy_->setVisible(asking_);
  attribution_->setVisible(explained_.has_value());
}

}  // namespace ondara::ui
