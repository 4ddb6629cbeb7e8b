/*
 * Builds the row of controls above a traffic view and keeps it in step with two sources: the
 * filter its owner passes to setFilter, and the window selected in the client. Clicking a chip
 * only emits a signal; the chip stays until the owner calls setFilter again without that value. A
 * window choice goes through the client: the picker's value is handed to setSelectedWindow, and
 * selectedWindowChanged sets the picker's selection.
 */
#include "ondara/ui/kit/traffic_filter_bar.hpp"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/layout_clearing.hpp"
#include "ondara/ui/kit/shell_palette.hpp"
#include "ondara/ui/kit/time_window_picker.hpp"

namespace ondara::ui {
namespace filter_bar_detail {

// Plain text keeps QLabel from detecting rich text, so markup inside `content` is shown as typed.
QLabel* secondary_caption(const QString& content, QWidget* parent) {
  auto* label = new QLabel(content, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::font(TextStyle::Caption));
  QPalette grey = label->palette();
  grey.setColor(QPalette::WindowText, palette::secondary(*label));
  label->setPalette(grey);
  return label;
}

}  // namespace filter_bar_detail

TrafficFilterBar::TrafficFilterBar(core::DaemonClient& client, QWidget* leading,
                                   const QString& hint, QWidget* parent)
    : QWidget(parent), client_(client) {
  setObjectName(QStringLiteral("trafficFilterBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 6, 12, 6);
  row->setSpacing(8);
  // Adding the widget to the layout makes the bar its parent. Null is allowed, and the hint then
  // comes first.
  if (leading != nullptr) row->addWidget(leading);
  hint_ = filter_bar_detail::secondary_caption(hint, this);
  hint_->setObjectName(QStringLiteral("filterHint"));
  row->addWidget(hint_);
  app_ = makeChip(QStringLiteral("chipApp"));
  organization_ = makeChip(QStringLiteral("chipOrganization"));
  country_ = makeChip(QStringLiteral("chipCountry"));
  for (auto* chip : {app_, organization_, country_}) row->addWidget(chip);
  connect(app_, &QToolButton::clicked, this, &TrafficFilterBar::appCleared);
  connect(organization_, &QToolButton::clicked, this, &TrafficFilterBar::organizationCleared);
  connect(country_, &QToolButton::clicked, this, &TrafficFilterBar::countryCleared);
  // The stretch takes the spare width, which keeps the picker at the right edge whichever chips
  // are shown.
  row->addStretch(1);
  picker_ = new TimeWindowPicker(client_.selectedWindow(), this);
  row->addWidget(picker_);
  // The tab asks for the new window's traffic; the bar only moves the selection.
  connect(picker_, &TimeWindowPicker::picked, this,
          [this](model::TimeWindow w) { client_.setSelectedWindow(w); });
  connect(&client_, &core::DaemonClient::selectedWindowChanged, this,
          [this](model::TimeWindow w) { picker_->setSelection(w); });
}

QToolButton* TrafficFilterBar::makeChip(const QString& name) {
  auto* button = new QToolButton(this);
  button->setObjectName(name);
  button->setFont(AppTheme::font(TextStyle::Caption));
  button->setToolTip(QStringLiteral("Clear this filter"));
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  const QColor tint = palette::faded(palette::blue(*this), 0.15);
  button->setStyleSheet(QStringLiteral("QToolButton { background: rgba(%1,%2,%3,%4); border: none; "
                                       "border-radius: 9px; padding: 2px 8px; }")
                            .arg(tint.red())
                            .arg(tint.green())
                            .arg(tint.blue())
                            .arg(tint.alphaF()));
  // Hidden until setChip gets a title; the row layout gives a hidden chip no space.
  button->hide();
  return button;
}

// Without a title the chip is only hidden and keeps its old text, which is replaced before the
// chip is shown again. A tool button reads & as a shortcut mark, so the visible text goes through
// literal_ampersands, while the accessible description gets the title unchanged.
void TrafficFilterBar::setChip(QToolButton* chip, const std::optional<QString>& title) {
  if (title) {
    chip->setText(literal_ampersands(*title) + QStringLiteral("  ✕"));
    chip->setAccessibleName(QStringLiteral("Clear this filter"));
    chip->setAccessibleDescription(*title);
  }
  chip->setVisible(title.has_value());
}

void TrafficFilterBar::setFilter(const model::TrafficFilter& filter,
                                 const std::optional<QString>& organizationTitle,
                                 const std::optional<QString>& countryTitle) {
  // The hint follows the filter, but two of the chips follow the titles: an organisation in the
  // filter without a title shows neither hint nor chip.
  hint_->setVisible(!filter.process && !filter.organization && !filter.country);
  std::optional<QString> app;
  if (filter.process)
    app = QStringLiteral("App: ") + QString::fromStdString(model::shown_text(*filter.process));
  setChip(app_, app);
  setChip(organization_, organizationTitle);
  setChip(country_, countryTitle);
}

QLabel* no_traffic_note(QWidget* parent) {
  auto* note = filter_bar_detail::secondary_caption(
      QStringLiteral("No traffic per host in this window"), parent);
  note->setObjectName(QStringLiteral("noTraffic"));
  note->setAlignment(Qt::AlignCenter);
  return note;
}

QFrame* traffic_divider(Qt::Orientation orientation) {
  auto* line = new QFrame;
  // A plain frame line is drawn in the foreground role, so the role set below decides its colour.
  // The line has no parent until a layout takes it.
  line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  return line;
}

}  // namespace ondara::ui
