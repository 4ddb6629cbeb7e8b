/*
 * Lays out the live details of one process as a scrolling column of cards: header, resources,
 * advice, facts, identity, inspect data and impact score. The owner passes a complete Fields value
 * to setFields, which stores it and lets each card update from it; later changes to the remedy
 * slot or advice model redraw the advice from the stored fields. Widgets are mostly created once
 * and then refilled or hidden, which keeps scrolling and selections. The exception is the remedy
 * widget, which belongs to one run of a process and is replaced when that changes. Two small
 * painted widgets draw the reading dots and the impact bars.
 */
#include "ondara/ui/inspector/process_live_detail_view.hpp"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/inspector/code_signer.hpp"
#include "ondara/model/inspector/process_panels.hpp"
#include "ondara/model/kit/process_texts.hpp"
#include "ondara/ui/advice/explained_advice_view.hpp"
#include "ondara/ui/inspector/process_identity_view.hpp"
#include "ondara/ui/inspector/process_inspect_view.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/inspector_card.hpp"
#include "ondara/ui/kit/symbols.hpp"

namespace ondara::ui {

// The 7 pt dot of a reading, in its level's colour, faded for Normal.
class DetailReadingDot final : public QWidget {
 public:
  DetailReadingDot() { setFixedSize(7, 7); }
  void set(model::Level level, double opacity) {
    // Refreshes arrive often with unchanged readings, so an equal state asks for no repaint. The
    // exact comparison of doubles is enough, as a tiny difference costs just one more paint.
    if (level == level_ && opacity == opacity_) return;
    level_ = level;
    opacity_ = opacity;
    update();
  }
  model::Level level() const { return level_; }
  double opacity() const { return opacity_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    p.setPen(Qt::NoPen);
    p.setBrush(levelColor(level_, *this));
    p.drawEllipse(QRectF(rect()));
  }

 public:
  // Static so that updateReadings can colour a value's text exactly like its dot. The colour is
  // looked up for the given widget at each call.
  static QColor levelColor(model::Level level, const QWidget& w) {
    switch (level) {
      case model::Level::Critical: return AppTheme::red.in(w);
      case model::Level::Warning: return AppTheme::orange.in(w);
      // Normal leaves the switch for the green below, which also gives the function a result for a
      // value outside the enum.
      case model::Level::Normal: break;
    }
    return AppTheme::green.in(w);
  }

 private:
  model::Level level_ = model::Level::Normal;
  double opacity_ = 1;
};

// One part's bar: 8 pt high, the share of the part's maximum in the secondary colour at half
// opacity, never narrower than 1 pt.
class DetailImpactBar final : public QWidget {
 public:
  DetailImpactBar() {
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void set(const model::LiveDetail::Component& c) {
    if (c == component_) return;
    component_ = c;
    update();
  }
  // Computed from the current width instead of being stored, so painting after a resize and the
  // barWidths accessor agree.
  double barWidth() const { return model::LiveDetail::bar_width(component_, width()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // One scale for every part: the faint track is the part's whole range, the bar its points.
    QColor c = AppTheme::secondaryText(palette());
    c.setAlphaF(0.15f);
    // The track is painted first and the bar over it, both from x = 0. The same colour serves for
    // both, at 15 % opacity for the track and 50 % for the bar, so the filled part stands out.
    QPainterPath track;
    track.addRoundedRect(QRectF(0, 0, model::LiveDetail::track_width(component_, width()), height()), 2, 2);
    p.fillPath(track, c);
    c.setAlphaF(0.5f);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, barWidth(), height()), 2, 2);
    p.fillPath(path, c);
  }

 private:
  model::LiveDetail::Component component_;
};

namespace {

QString detailText(const std::string& text) { return QString::fromStdString(text); }
QString detailView(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QLabel* makeChip() {
  auto* chip = panelLabel({}, TextStyle::Caption2);
  chip->setContentsMargins(6, 2, 6, 2);
  chip->setAutoFillBackground(false);
  // The tint is the secondary text colour at 12 % opacity, written into the style sheet as
  // numbers. It is therefore fixed when the chip is made and does not follow a later palette
  // change.
  QColor back = AppTheme::secondaryText(chip->palette());
  back.setAlphaF(0.12f);
  chip->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1,%2,%3,%4); border-radius: 8px; }")
                          .arg(back.red())
                          .arg(back.green())
                          .arg(back.blue())
                          .arg(back.alphaF()));
  return chip;
}

}  // namespace

ProcessLiveDetailView::ProcessLiveDetailView(core::SignerInfo* signers, QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->setAutoFillBackground(true);
  QPalette back = content->palette();
  back.setColor(QPalette::Window, AppTheme::background(palette()));
  content->setPalette(back);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(10);

  buildHeader(column);

  readings_ = new InspectorCard(QStringLiteral("Resources"));
  readings_note_ = panelLabel({}, TextStyle::Caption2, true);
  // The note is the first widget in this card; updateReadings inserts its rows ahead of it, so it
  // remains at the bottom.
  readings_->body()->addWidget(readings_note_);
  column->addWidget(readings_);

  advice_ = new InspectorCard(QStringLiteral("What to do"));
  // A default model, so that the advice card works from the start; setAdviceModel swaps in another
  // by replacing this view.
  explained_ = new ExplainedAdviceView(std::make_shared<core::SystemAdviceModel>());
  advice_->body()->addWidget(explained_);
  column->addWidget(advice_);

  facts_ = new InspectorCard(QStringLiteral("Process"));
  // The rows before the family's depend only on what the platform measures, so the divider above
  // the family's has its place from the start.
  const std::size_t own_rows =
      model::LiveDetail::facts(model::ProcessSample{}, std::nullopt, std::nullopt).size();
  // All fact rows are built here and updateFacts just fills them. If own_rows were 6 and
  // kFamilyRows 2, the loop would make rows 0 to 7 and put the divider in front of row 6, the
  // first of the family's.
  for (std::size_t i = 0; i < own_rows + model::LiveDetail::kFamilyRows; ++i) {
    if (i == own_rows) {
      auto* line = new QFrame;
      line->setFrameShape(QFrame::HLine);
      line->setFrameShadow(QFrame::Plain);
      family_divider_ = line;
      facts_->body()->addWidget(line);
    }
    fact_rows_.push_back(new InspectorRow({}, {}));
    facts_->body()->addWidget(fact_rows_.back());
  }
  column->addWidget(facts_);

  identity_ = new ProcessIdentityView(signers);
  column->addWidget(identity_);
  inspect_ = new ProcessInspectView(40);
  column->addWidget(inspect_);

  impact_ = new InspectorCard(QStringLiteral("Impact score 0/100"));
  // Six is the number of score parts that can be shown; updateImpact ignores any beyond that.
  for (int i = 0; i < 6; ++i) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    ComponentRow c;
    c.label = panelLabel({}, TextStyle::Caption2);
    // Fixed widths for label and points give all bars the same start and end, so their lengths can
    // be compared from row to row.
    c.label->setFixedWidth(50);
    c.bar = new DetailImpactBar;
    c.points = panelLabel({}, TextStyle::Caption2, true);
    c.points->setFixedWidth(40);
    c.points->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(c.label);
    row->addWidget(c.bar, 1, Qt::AlignVCenter);
    row->addWidget(c.points);
    impact_->body()->addLayout(row);
    component_rows_.push_back(c);
  }
  auto* note = panelLabel(detailView(model::LiveDetail::kImpactNote), TextStyle::Caption2, true);
  note->setWordWrap(true);
  impact_->body()->addWidget(note);
  column->addWidget(impact_);
  // Takes up the spare height, so the cards stay at the top instead of being spread over a tall
  // window.
  column->addStretch(1);
  setWidget(content);
}

void ProcessLiveDetailView::buildHeader(QVBoxLayout* column) {
  auto* header = new QVBoxLayout;
  header->setSpacing(6);
  title_row_ = new QWidget;
  auto* titleRow = new QHBoxLayout(title_row_);
  titleRow->setContentsMargins(0, 0, 0, 0);
  title_ = new CutLabel(Qt::ElideMiddle);
  title_->setFont(AppTheme::font(TextStyle::Headline));
  close_ = makeSymbolButton("xmark", AppTheme::secondaryText(palette()), QStringLiteral("Close inspector"));
  QObject::connect(close_, &QToolButton::clicked, this, [this] {
    // The callback is looked up at the click, not captured, so the button follows the latest
    // setFields and does nothing if none was given.
    if (fields_.onDismiss) fields_.onDismiss();
  });
  titleRow->addWidget(title_, 1);
  titleRow->addWidget(close_);
  header->addWidget(title_row_);
  chips_row_ = new QWidget;
  auto* chips = new QHBoxLayout(chips_row_);
  chips->setContentsMargins(0, 0, 0, 0);
  chips->setSpacing(4);
  // Three labels are kept for reuse; updateHeader hides those without a text.
  for (int i = 0; i < 3; ++i) {
    chips_.push_back(makeChip());
    chips->addWidget(chips_.back());
  }
  chips->addStretch(1);
  header->addWidget(chips_row_);
  command_ = new CutLabel(Qt::ElideMiddle);
  command_->setFont(AppTheme::font(TextStyle::Caption2));
  setTextColor(command_, AppTheme::secondaryText(palette()));
  command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  header->addWidget(command_);
  column->addLayout(header);
}

void ProcessLiveDetailView::setRemedySlot(RemedySlot slot) {
  slot_ = std::move(slot);
  // Forgetting the target forces updateAdvice to discard the current remedy widget, even for the
  // same process, because the old slot made it.
  remedy_target_.reset();
  updateAdvice();
}

void ProcessLiveDetailView::setAdviceModel(std::shared_ptr<core::AdviceModel> model) {
  // The Explain row is decided when the view is built: a new model means a new view, in place.
  auto* fresh = new ExplainedAdviceView(std::move(model));
  // The layout hands back the item that held the old view: it is ours to delete.
  delete advice_->body()->replaceWidget(explained_, fresh);
  delete explained_;
  explained_ = fresh;
  // The new view is empty until it is given the stored process and its advice.
  updateAdvice();
}

void ProcessLiveDetailView::setClock(std::function<double()> clock) { inspect_->setClock(std::move(clock)); }

void ProcessLiveDetailView::setFields(Fields fields) {
  // Stored first, because the update methods take no arguments and read everything from fields_.
  fields_ = std::move(fields);
  updateHeader();
  updateReadings();
  updateAdvice();
  updateFacts();
  // The identity view compares samples itself and skips an equal one, so passing it on with every
  // refresh is cheap.
  identity_->setSample(fields_.process.sample);
  inspect_->setRecord(fields_.inspect, fields_.parentName, fields_.inspectFailure);
  updateImpact();
}

void ProcessLiveDetailView::updateHeader() {
  const auto& s = fields_.process.sample;
  title_row_->setVisible(fields_.showsTitle);
  title_->setFullText(shownText(s.name));
  const auto chips = model::LiveDetail::chips(s);
  for (std::size_t i = 0; i < chips_.size(); ++i) {
    const bool shown = i < chips.size();
    if (shown) chips_[i]->setText(shownText(chips[i]));
    chips_[i]->setVisible(shown);
  }
  const auto command = model::LiveDetail::command_line(s);
  command_->setVisible(command.has_value());
  // The label shortens a long command in the middle, so the tooltip is derived from the whole
  // text.
  if (command) command_->setFullText(shownText(*command), shownTip(*command));
}

void ProcessLiveDetailView::updateReadings() {
  const auto& p = fields_.process;
  readings_->setTitle(detailView(model::LiveDetail::readings_title(p)));
  const auto lines = model::LiveDetail::reading_lines(p);
  // Rows are added when a process has more readings than any before it. With 3 rows present, the
  // next goes in at index 3, where the note was, and pushes the note to 4.
  while (reading_rows_.size() < lines.size()) {
    ReadingRow r;
    r.row = new QWidget;
    auto* h = new QHBoxLayout(r.row);
    h->setContentsMargins(0, 0, 0, 0);
    r.dot = new DetailReadingDot;
    r.label = panelLabel({}, TextStyle::Caption);
    r.value = panelLabel({}, TextStyle::Caption);
    h->addWidget(r.dot, 0, Qt::AlignVCenter);
    h->addWidget(r.label);
    h->addStretch(1);
    h->addWidget(r.value);
    readings_->body()->insertWidget(int(reading_rows_.size()), r.row);
    reading_rows_.push_back(r);
  }
  // Covers every row ever made, so those left over from a process with more readings are hidden,
  // not shown with old values.
  for (std::size_t i = 0; i < reading_rows_.size(); ++i) {
    auto& r = reading_rows_[i];
    const bool shown = i < lines.size();
    r.row->setVisible(shown);
    if (!shown) continue;
    const auto& line = lines[i];
    r.dot->set(line.level, line.dot_opacity);
    r.label->setText(shownText(line.label));
    r.value->setText(shownText(line.value));
    // A value marked secondary is drawn muted; otherwise it has the colour of its level, the same
    // as the dot but without the dot's opacity.
    setTextColor(r.value, line.secondary_value ? AppTheme::secondaryText(palette())
                                               : DetailReadingDot::levelColor(line.level, *this));
  }
  readings_note_->setText(detailView(model::LiveDetail::readings_note(p)));
}

void ProcessLiveDetailView::updateAdvice() {
  const auto& p = fields_.process;
  const auto advice = model::Advice::for_process(p, model::ManagedPolicy::evidence(p.sample));
  // Without a client there is no socket path to pass, and the view gets an empty string instead.
  explained_->set(p.sample, advice, fields_.client != nullptr ? fields_.client->socketPath() : QString());
  const model::ProcessInspect::Target target{p.sample.pid, p.sample.start_time};
  // A remedy needs both a client and a factory. If either is missing, the block below removes an
  // existing widget and makes no new one.
  const bool wanted = fields_.client != nullptr && static_cast<bool>(slot_.make);
  // The target is pid plus start time. If pid 412 started at 100 is followed by pid 412 started at
  // 900, that is another process and its remedy is built anew. An empty remedy_target_ differs
  // from every target, so the first call and the one after setRemedySlot build as well.
  if (!wanted || remedy_target_ != target) {
    delete remedy_;
    remedy_ = nullptr;
    remedy_target_.reset();
    if (wanted) {
      remedy_ = slot_.make(p, advice);
      if (remedy_) advice_->body()->addWidget(remedy_);
      // Recorded even if the factory returned null, so that it is not asked again for this process
      // at every refresh.
      remedy_target_ = target;
    }
  } else if (remedy_ && slot_.refresh) {
    // For the same process the existing widget is updated in place, so whatever state it holds is
    // not lost by a rebuild.
    slot_.refresh(remedy_, p, advice);
  }
}

void ProcessLiveDetailView::updateFacts() {
  const auto rows = model::LiveDetail::facts(fields_.process.sample, fields_.inspect, fields_.family);
  // The family's rows come last in the list, so without family totals the surplus widgets at the
  // end are the ones hidden.
  for (std::size_t i = 0; i < fact_rows_.size(); ++i) {
    const bool shown = i < rows.size();
    if (shown) {
      fact_rows_[i]->setLabel(detailText(rows[i].label));
      fact_rows_[i]->setValue(detailText(rows[i].value));
    }
    fact_rows_[i]->setVisible(shown);
  }
  // The divider follows the family totals, or it would be left as a line beneath the last visible
  // fact.
  family_divider_->setVisible(fields_.family.has_value());
}

void ProcessLiveDetailView::updateImpact() {
  const auto& score = fields_.process.score;
  impact_->setTitle(detailText(model::LiveDetail::impact_title(score)));
  const auto parts = model::LiveDetail::components(score);
  // The second bound protects component_rows_ in case the score has more parts than there are
  // rows.
  for (std::size_t i = 0; i < parts.size() && i < component_rows_.size(); ++i) {
    auto& row = component_rows_[i];
    row.label->setText(detailText(parts[i].label));
    row.bar->set(parts[i]);
    row.points->setText(detailText(model::LiveDetail::points_text(parts[i])));
  }
}

std::vector<QString> ProcessLiveDetailView::chipTexts() const {
  std::vector<QString> out;
  for (auto* chip : chips_) {
    // Tests the label's own hidden state, so the result is right even when the view itself is not
    // on screen.
    if (!chip->isHidden()) out.push_back(chip->text());
  }
  return out;
}

std::vector<QString> ProcessLiveDetailView::factTexts() const {
  std::vector<QString> out;
  for (auto* row : fact_rows_) {
    if (!row->isHidden()) out.push_back(row->label() + QStringLiteral(": ") + row->value());
  }
  return out;
}

std::vector<QString> ProcessLiveDetailView::readingTexts() const {
  std::vector<QString> out;
  for (const auto& r : reading_rows_) {
    if (!r.row->isHidden()) out.push_back(r.label->text() + QStringLiteral(": ") + r.value->text());
  }
  return out;
}

std::vector<QString> ProcessLiveDetailView::componentTexts() const {
  std::vector<QString> out;
  // There is no visibility test here because the component rows are not hidden in this class.
  for (const auto& r : component_rows_) out.push_back(r.label->text() + QStringLiteral(": ") + r.points->text());
  return out;
}

std::vector<double> ProcessLiveDetailView::barWidths() const {
  std::vector<double> out;
  // These widths depend on the layout, so they are meaningful once the view has been given its
  // size.
  for (const auto& r : component_rows_) out.push_back(r.bar->barWidth());
  return out;
}

// Null tells the caller that the process has no command line to show, so a text left in the label
// from an earlier process is not mistaken for a current one.
QLabel* ProcessLiveDetailView::commandLabel() const { return command_->isHidden() ? nullptr : command_; }

}  // namespace ondara::ui
