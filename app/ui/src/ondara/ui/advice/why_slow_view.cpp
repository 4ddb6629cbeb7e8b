/*
 * Fills one card from three optional inputs: a process group, a history correlation and a failure
 * text. Each call of set() empties the column and builds its labels anew, stopping early when an
 * input is absent: without a group the card shows fixed lines, and without a correlation it ends
 * after the current figures with a failure or a waiting text. The small helpers turn values into
 * plain-text labels, and texts() reads the result back from the live widgets, not from stored
 * strings.
 */
#include "ondara/ui/advice/why_slow_view.hpp"

#include <fmt/format.h>

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "ondara/model/kit/format.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/inspector_card.hpp"
#include "ondara/ui/kit/layout_clearing.hpp"
#include "ondara/ui/kit/section_card.hpp"

namespace ondara::ui {
namespace {

QString whyText(const std::string& s) { return QString::fromStdString(s); }

// QLabel guesses by default whether a string is rich text. Process names and failure texts come
// from outside, so the format is fixed to plain and a name holding tags is shown as written.
QLabel* whyLabel(const QString& text, TextStyle style, bool secondary, QWidget* parent) {
  auto* label = panelLabel(text, style, secondary, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QWidget* whyFigure(const QString& label, const QString& value, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(1);
  column->addWidget(whyLabel(label, TextStyle::Caption2, true, box));
  auto* v = whyLabel(value, TextStyle::Callout, false, box);
  column->addWidget(v);
  return box;
}

}  // namespace

const QString WhySlowView::kTitle = QStringLiteral("Why is it slow?");
// Taken during static initialisation with front(), so none_running_lines() must return at least
// one line.
const QString WhySlowView::kNoScanner = QString::fromStdString(model::SecurityAgents::none_running_lines().front());
const QString WhySlowView::kReading = QStringLiteral("Reading history\u2026");

WhySlowView::WhySlowView(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  content_ = new QWidget;
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(8);
  // The card and column_ must exist before set() runs at the end of the constructor, because set()
  // uses both.
  card_ = new SectionCard(kTitle, std::nullopt, content_, this);
  outer->addWidget(card_);
  set(std::nullopt, std::nullopt, std::nullopt);
}

QString WhySlowView::memberLine(const model::SecurityAgents::Group& group) {
  QStringList names;
  for (const auto& n : group.names()) names << shownText(n);
  // The number goes in before the names, so a process name that contains "%1" or "%2" is not taken
  // for a placeholder by a later arg().
  return QStringLiteral("%1 processes: %2").arg(group.members.size()).arg(names.join(QStringLiteral(", ")));
}

// The correlation is rounded to two decimals: 0.874 gives "r 0.87", followed by the mean disk
// rate.
QString WhySlowView::suspectFigures(const model::ScanCorrelation::Suspect& suspect) {
  return whyText(fmt::format("r {:.2f} \u00b7 {} avg", suspect.correlation,
                             model::format::rate(suspect.mean_disk_bytes_per_sec)));
}

QString WhySlowView::noteLine(const QString& note) {
  QString out = note;
  if (!out.isEmpty()) {
    // The first code point, which may be a surrogate pair.
    const qsizetype width = out.at(0).isHighSurrogate() && out.size() > 1 ? 2 : 1;
    out = out.left(width).toUpper() + out.mid(width);
  }
  // The full stop is added whatever the note ends with, so notes must come without one: "few
  // samples" becomes "Few samples.", and an empty note becomes ".".
  return out + QLatin1Char('.');
}

void WhySlowView::set(const std::optional<model::SecurityAgents::Group>& group,
                      const std::optional<model::ScanCorrelation>& correlation,
                      const std::optional<QString>& failure) {
  // Emptied before the first branch, since each path below appends to the column and would
  // otherwise stack on the labels of the last call.
  clear_layout(column_);
  QWidget* host = content_;
  if (!group) {
    card_->setSubtitle(std::nullopt);
    // What was checked and where the causes are: never a bare "nothing found" that reads as an
    // all-clear while the machine is busy.
    const auto lines = model::SecurityAgents::none_running_lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The first line is in the primary colour and the ones after it are secondary.
      auto* line = whyLabel(QString::fromStdString(lines[i]), TextStyle::Caption, i > 0, host);
      line->setWordWrap(true);
      column_->addWidget(line);
    }
    return;
  }
  card_->setSubtitle(shownText(group->product) + QStringLiteral(", as one consumer"));

  auto* now = new QWidget(host);
  auto* now_column = new QVBoxLayout(now);
  now_column->setContentsMargins(0, 0, 0, 0);
  now_column->setSpacing(3);
  auto* figures = new QHBoxLayout;
  figures->setSpacing(14);
  figures->addWidget(whyFigure(QStringLiteral("CPU now"), whyText(model::format::cpu(group->cpu_pct_of_core())), now));
  figures->addWidget(whyFigure(QStringLiteral("Memory"), whyText(model::format::bytes(group->footprint())), now));
  figures->addWidget(whyFigure(QStringLiteral("Disk"), whyText(model::format::rate(group->disk_bytes_per_sec())), now));
  figures->addStretch(1);
  now_column->addLayout(figures);
  auto* members = whyLabel(memberLine(*group), TextStyle::Caption2, true, now);
  members->setWordWrap(true);
  // Room for two lines and two pixels: with a line spacing of 14 the limit is 30. A longer list of
  // names is cut off there, so many processes cannot stretch the card.
  members->setMaximumHeight(2 * members->fontMetrics().lineSpacing() + 2);
  now_column->addWidget(members);
  column_->addWidget(now);

  auto* divider = new QFrame(host);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setForegroundRole(QPalette::Mid);
  column_->addWidget(divider);

  // A correlation wins over a failure: the failure text is looked at only when there is no
  // correlation. With neither, the answer is still awaited.
  if (!correlation) {
    if (failure) {
      auto* f = whyLabel(QStringLiteral("History unavailable: ") + shownText(failure->toStdString()),
                         TextStyle::Caption2, false, host);
      f->setWordWrap(true);
      setTextColor(f, AppTheme::orange.in(*f));
      column_->addWidget(f);
    } else {
      column_->addWidget(whyLabel(kReading, TextStyle::Caption2, true, host));
    }
    return;
  }
  // A stated reason for having no answer takes the place of the peak and the suspects, but the
  // note below is added in both cases.
  if (correlation->no_answer) {
    auto* l = whyLabel(QStringLiteral("No answer: ") + shownText(*correlation->no_answer) + QLatin1Char('.'),
                       TextStyle::Caption, true, host);
    l->setWordWrap(true);
    column_->addWidget(l);
  } else {
    column_->addWidget(whyLabel(
        QStringLiteral("Scanner peak in this window: ") + whyText(model::format::cpu(correlation->peak_cpu())) +
            QLatin1Char('.'),
        TextStyle::Caption, false, host));
    if (!correlation->suspects.empty()) {
      auto* heading = whyLabel(QStringLiteral("Disk activity that rose and fell with it:"), TextStyle::Caption,
                               false, host);
      QFont f = heading->font();
      f.setWeight(QFont::Medium);
      heading->setFont(f);
      column_->addWidget(heading);
      for (const auto& s : correlation->suspects) {
        auto* row = new QHBoxLayout;
        auto* name = new CutLabel(Qt::ElideRight, host);
        name->setFont(AppTheme::font(TextStyle::Caption));
        name->setFullText(shownText(s.name), shownTip(s.name));
        // The stretch of 1 gives the name the spare width, so a long name is elided while the
        // figures beside it stay whole.
        row->addWidget(name, 1);
        row->addWidget(whyLabel(suspectFigures(s), TextStyle::Caption, true, host));
        column_->addLayout(row);
      }
    } else {
      auto* none = whyLabel(QStringLiteral("No process's disk activity moved with the scanner in this window."),
                            TextStyle::Caption, true, host);
      none->setWordWrap(true);
      column_->addWidget(none);
    }
  }
  auto* note = whyLabel(noteLine(shownText(correlation->note)), TextStyle::Caption2, true, host);
  note->setWordWrap(true);
  column_->addWidget(note);
}

std::vector<QString> WhySlowView::texts() const {
  std::vector<QString> out;
  // The search starts at content_, so the card's own title and subtitle are not part of the
  // result.
  const auto labels = content_->findChildren<QLabel*>();
  // Depth first in creation order, which is the order on the card.
  for (auto* l : labels) {
    if (auto* cut = qobject_cast<CutLabel*>(l)) {
      out.push_back(cut->fullText());
    } else {
      out.push_back(l->text());
    }
  }
  return out;
}

}  // namespace ondara::ui
