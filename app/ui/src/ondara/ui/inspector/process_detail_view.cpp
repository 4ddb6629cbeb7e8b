/*
 * Switches between an empty-state label and a column of four charts, according to whether the
 * history has points. The constructor builds the charts once in a fixed order, and setHistory()
 * fills them by index, so the order of the specs and of the series must match. Later updates
 * replace the data inside the same widgets.
 */
#include "ondara/ui/inspector/process_detail_view.hpp"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/model/inspector/process_panels.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/area_line_chart.hpp"
#include "ondara/ui/kit/inspector_card.hpp"

namespace ondara::ui {
namespace {

// The size is passed along because a string_view need not end in a null character.
QString historyTitle(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

ProcessDetailView::ProcessDetailView(const QString& processName, std::function<void()> onBack, bool showsHeader,
                                     QWidget* parent)
    : QWidget(parent),
      on_back_(std::move(onBack)),
      empty_(panelLabel(historyTitle(model::HistorySeries::kEmpty), TextStyle::Caption, true)),
      charts_box_(new QWidget) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  // Without a header header_ stays null, and header() returns that.
  if (showsHeader) {
    header_ = new QWidget;
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* back = new QToolButton;
    back->setText(QStringLiteral("\u2039 Back"));
    back->setAutoRaise(true);
    back->setFont(AppTheme::font(TextStyle::Caption));
    QObject::connect(back, &QToolButton::clicked, this, [this] {
      // The callback may be empty; the button then does nothing.
      if (on_back_) on_back_();
    });
    row->addWidget(back);
    row->addStretch(1);
    auto* name = panelLabel(processName, TextStyle::Headline);
    row->addWidget(name);
    column->addWidget(header_);
  }
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setContentsMargins(0, 20, 0, 20);
  column->addWidget(empty_);
  auto* charts = new QVBoxLayout(charts_box_);
  charts->setContentsMargins(0, 0, 0, 0);
  charts->setSpacing(12);
  scope_ = panelLabel({}, TextStyle::Caption, true);
  scope_->setObjectName(QStringLiteral("historyScope"));
  // The scope text contains the process name, which must not be read as markup.
  scope_->setTextFormat(Qt::PlainText);
  scope_->setWordWrap(true);
  charts->addWidget(scope_);
  setScope(processName);
  // The position in this table is the chart's index in setHistory(), where index 3 gets the
  // treatment of the score.
  const struct {
    std::string_view title;
    AccentColor color;
    int height;
  } specs[] = {
      {model::HistorySeries::kCpuTitle, AppTheme::cpuLine, 130},
      {model::HistorySeries::kDiskTitle, AppTheme::ioLine, 130},
      {model::HistorySeries::kMemoryTitle, AppTheme::memoryLine, 130},
      {model::HistorySeries::kScoreTitle, AppTheme::scoreLine, 110},
  };
  for (const auto& spec : specs) {
    AreaLineChartFields f;
    f.title = historyTitle(spec.title);
    f.color = spec.color;
    f.overlayColor = AppTheme::cyan;
    f.height = spec.height;
    charts_.push_back(new AreaLineChart(std::move(f)));
    charts->addWidget(charts_.back());
  }
  column->addWidget(charts_box_);
  // Until the first points arrive only the empty label shows.
  charts_box_->hide();
}

void ProcessDetailView::setScope(const QString& processName) {
  scope_->setText(
      QString::fromStdString(model::HistorySeries::scope(model::shown_text(processName.toStdString()))));
}

// An empty history returns early and leaves the old data in the hidden charts; the next call with
// points overwrites it before they are painted.
void ProcessDetailView::setHistory(const std::vector<model::HistoryPoint>& history, model::ValueRange domain) {
  const bool empty = history.empty();
  empty_->setVisible(empty);
  charts_box_->setVisible(!empty);
  if (empty) return;
  auto series = model::HistorySeries::of(history);
  std::vector<model::ChartDataPoint>* data[] = {&series.cpu, &series.disk, &series.memory, &series.score};
  for (std::size_t i = 0; i < charts_.size(); ++i) {
    // Starts from a copy of the chart's current fields, so the title, colour and height from the
    // constructor survive the update.
    AreaLineChartFields f = charts_[i]->fields();
    // The range is read from the data before the next line moves it away. The score keeps a fixed
    // 0 to 100, so its charts compare across processes; the other three fit their own values.
    f.yDomain = i == 3 ? model::ValueRange{0, 100} : model::HistorySeries::y_domain(*data[i]);
    f.data = std::move(*data[i]);
    // The same domain goes to all four, so one moment sits at the same place in each chart.
    f.xDomain = domain;
    if (i == 3) {
      f.overlay = series.max_score;
      f.overlayColor = AppTheme::red;
      f.overlayLabel = QStringLiteral("Max");
    }
    charts_[i]->setFields(std::move(f));
  }
}

// isHidden reads the box's own flag, which setHistory() controls, so the charts are returned even
// when the window is not on screen yet.
std::vector<AreaLineChart*> ProcessDetailView::charts() const {
  return charts_box_->isHidden() ? std::vector<AreaLineChart*>{} : charts_;
}

}  // namespace ondara::ui
