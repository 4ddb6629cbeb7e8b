/*
 * Shows the inspect record of one process as a status line, a card of figures and two cards
 * listing sockets and open files. setRecord is the entry point: without a record it shows a
 * waiting or failure text and hides the cards, with one it fills them. Rows and line labels are
 * reused and hidden when not needed. The record is also kept, so that a timer can recompute the
 * uptime between records; that timer runs only while there is a record.
 */
#include "ondara/ui/inspector/process_inspect_view.hpp"

#include <QtCore/QDateTime>
#include <QtCore/QTimer>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "ondara/model/inspector/process_panels.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/inspector_card.hpp"

namespace ondara::ui {
namespace {

QString inspectText(const std::string& text) { return QString::fromStdString(text); }

// The size is set in pixels from the caption style, so the fixed-width lines match the size of the
// other small texts.
QFont inspectListFont() {
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(AppTheme::pixelSize(TextStyle::Caption2));
  return mono;
}

}  // namespace

ProcessInspectView::ProcessInspectView(std::size_t shown, QWidget* parent)
    : QWidget(parent),
      shown_(shown),
      clock_([] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }),
      status_(panelLabel(QStringLiteral("Reading details\u2026"), TextStyle::Caption2, true)),
      since_(new InspectorCard(QStringLiteral("Since it started"))),
      kernel_note_(panelLabel(QString::fromUtf8(model::InspectTexts::kNoTaskCounters.data(),
                                                qsizetype(model::InspectTexts::kNoTaskCounters.size())),
                              TextStyle::Caption2, true)),
      uptime_timer_(new QTimer(this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  status_->setWordWrap(true);
  column->addWidget(status_);
  // Index 0 must stay the uptime row, because refreshUptime writes to it by position. The labels
  // given here are replaced by those of the record in setRecord.
  for (const char* label : {"Uptime", "CPU time", "Memory peak", "Virtual"}) {
    top_rows_.push_back(new InspectorRow(QString::fromUtf8(label), {}));
    since_->body()->addWidget(top_rows_.back());
  }
  kernel_note_->setWordWrap(true);
  since_->body()->addWidget(kernel_note_);
  // Five is the most counter rows that can appear: setRecord walks over these widgets, so a sixth
  // entry would not be shown.
  for (int i = 0; i < 5; ++i) {
    counter_rows_.push_back(new InspectorRow({}, {}));
    since_->body()->addWidget(counter_rows_.back());
  }
  column->addWidget(since_);
  sockets_ = makeList(QStringLiteral("Sockets (0)"));
  // Set before the first fillList, since each line label takes the elide mode when it is
  // constructed and is not updated afterwards.
  sockets_.elide = Qt::ElideRight;
  files_ = makeList(QStringLiteral("Open files (0)"));
  column->addWidget(sockets_.card);
  column->addWidget(files_.card);
  since_->hide();
  sockets_.card->hide();
  files_.card->hide();
  // One minute in milliseconds. The timer is only configured here; setRecord starts and stops it.
  uptime_timer_->setInterval(60'000);
  QObject::connect(uptime_timer_, &QTimer::timeout, this, &ProcessInspectView::refreshUptime);
}

ProcessInspectView::ListCard ProcessInspectView::makeList(const QString& title) {
  ListCard list;
  list.card = new InspectorCard(title);
  list.none = panelLabel(QStringLiteral("None"), TextStyle::Caption2, true);
  // The order in the body is "None", then "more", then the truncation note. fillList relies on
  // "None" being at index 0 when it inserts lines behind it.
  list.card->body()->addWidget(list.none);
  list.more = panelLabel({}, TextStyle::Caption2, true);
  list.truncated = panelLabel(QString::fromUtf8(model::InspectTexts::kTruncatedNote.data(),
                                                qsizetype(model::InspectTexts::kTruncatedNote.size())),
                              TextStyle::Caption2, true);
  list.truncated->setWordWrap(true);
  list.card->body()->addWidget(list.more);
  list.card->body()->addWidget(list.truncated);
  list.card->body()->setSpacing(2);
  return list;
}

void ProcessInspectView::setClock(Clock clock) {
  clock_ = std::move(clock);
  // Redraws at once so the uptime agrees with the new clock; without a record this does nothing.
  refreshUptime();
}

void ProcessInspectView::refreshUptime() {
  if (!record_) return;
  top_rows_[0]->setValue(inspectText(model::InspectTexts::uptime(record_->started_at, clock_())));
}

void ProcessInspectView::setRecord(const std::optional<model::ProcessInspect>& inspect,
                                   const std::optional<std::string>& parentName,
                                   const std::optional<QString>& failure) {
  // Copied before the branch: an empty record must also clear the old one, or refreshUptime would
  // go on showing a process that is no longer displayed.
  record_ = inspect;
  if (!inspect) {
    uptime_timer_->stop();
    // A failure matters only when there is no record. If both are given, the record is shown and
    // the failure text is ignored.
    if (failure) {
      status_->setText(QStringLiteral("Details unavailable: ") + shownText(failure->toStdString()));
      setTextColor(status_, AppTheme::orange.in(*this));
    } else {
      status_->setText(QStringLiteral("Reading details\u2026"));
      // The colour is set back as well, because the same label may have turned orange for an
      // earlier failure.
      setTextColor(status_, AppTheme::secondaryText(palette()));
    }
    status_->show();
    since_->hide();
    sockets_.card->hide();
    files_.card->hide();
    return;
  }
  status_->hide();
  const auto top = model::InspectTexts::since_started_rows(*inspect, clock_());
  // The number of rows depends on the record. With three entries for four widgets, the first three
  // are filled and the fourth is hidden with its old text.
  for (std::size_t i = 0; i < top_rows_.size(); ++i) {
    const bool shown = i < top.size();
    if (shown) {
      top_rows_[i]->setLabel(inspectText(top[i].label));
      top_rows_[i]->setValue(inspectText(top[i].value));
    }
    top_rows_[i]->setVisible(shown);
  }
  std::optional<std::string> parent;
  // The parent's name is another process's text, so it goes through shown_text before it is built
  // into a row.
  if (parentName) parent = model::shown_text(*parentName);
  const auto counters = model::InspectTexts::counter_rows(*inspect, parent);
  kernel_note_->setVisible(inspect->usage.task_read_failed);
  for (std::size_t i = 0; i < counter_rows_.size(); ++i) {
    const bool shown = i < counters.size();
    if (shown) {
      counter_rows_[i]->setLabel(inspectText(counters[i].label));
      counter_rows_[i]->setValue(inspectText(counters[i].value));
    }
    counter_rows_[i]->setVisible(shown);
  }
  since_->show();
  // Both lists come from one set of descriptors, so the one truncation flag applies to both.
  fillList(sockets_, "Sockets", inspect->sockets(), inspect->files_truncated);
  fillList(files_, "Open files", inspect->paths(), inspect->files_truncated);
  // Starting a QTimer that is already running restarts its interval, so records arriving faster
  // than once a minute would keep postponing the tick.
  if (!uptime_timer_->isActive()) uptime_timer_->start();
}

void ProcessInspectView::fillList(ListCard& list, const char* title,
                                  const std::vector<model::ProcessInspect::OpenFile>& files, bool truncated) {
  // The title counts all files passed in, while list_lines receives the limit shown_, so the count
  // can exceed the number of lines below it.
  list.card->setTitle(inspectText(model::InspectTexts::list_title(title, files.size(), truncated)));
  const auto lines = model::InspectTexts::list_lines(files, shown_);
  list.none->setVisible(files.empty());
  auto* body = list.card->body();
  // Labels are only ever added, up to the largest number needed so far. With 2 labels present and
  // 5 lines wanted, new ones go in at body indexes 3, 4 and 5: behind "None" and the first two,
  // and ahead of "more".
  while (list.lines.size() < lines.lines.size()) {
    auto* line = new CutLabel(list.elide);
    line->setFont(inspectListFont());
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->insertWidget(int(list.lines.size()) + 1, line);  // after "None"
    list.lines.push_back(line);
  }
  // Runs over the labels, not the lines, so that those left from a longer list are hidden. Reusing
  // them keeps the widgets and the scroll position in place.
  for (std::size_t i = 0; i < list.lines.size(); ++i) {
    const bool shown = i < lines.lines.size();
    if (shown) list.lines[i]->setFullText(shownText(lines.lines[i].text), shownTip(lines.lines[i].label));
    list.lines[i]->setVisible(shown);
  }
  list.more->setVisible(lines.more.has_value());
  if (lines.more) list.more->setText(inspectText(*lines.more));
  list.truncated->setVisible(truncated);
  list.card->show();
}

std::vector<QString> ProcessInspectView::rowTexts() const {
  std::vector<QString> out;
  for (auto* row : top_rows_) {
    // isHidden asks whether the row itself was hidden, unlike isVisible, which is also false while
    // a parent is not on screen. The texts can thus be read without showing the window.
    if (!row->isHidden()) out.push_back(row->label() + QStringLiteral(": ") + row->value());
  }
  for (auto* row : counter_rows_) {
    if (!row->isHidden()) out.push_back(row->label() + QStringLiteral(": ") + row->value());
  }
  return out;
}

std::vector<QString> ProcessInspectView::visibleLines(const ListCard& list) {
  std::vector<QString> out;
  // Collected in the same order as the body shows them: "None", the lines, "more", the truncation
  // note.
  if (!list.none->isHidden()) out.push_back(list.none->text());
  for (auto* line : list.lines) {
    if (!line->isHidden()) out.push_back(line->fullText());
  }
  if (!list.more->isHidden()) out.push_back(list.more->text());
  if (!list.truncated->isHidden()) out.push_back(list.truncated->text());
  return out;
}

std::vector<QString> ProcessInspectView::socketLines() const { return visibleLines(sockets_); }
std::vector<QString> ProcessInspectView::fileLines() const { return visibleLines(files_); }

}  // namespace ondara::ui
