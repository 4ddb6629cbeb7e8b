#include "ondara/ui/monitor/attention_banner.hpp"

#include <string>

#include <QtCore/QSettings>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "ondara/core/advice/advice_model.hpp"
#include "ondara/model/advice/advice.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/model/monitor/monitor_overview.hpp"
#include "ondara/ui/advice/explained_advice_view.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/overview_drawing.hpp"

namespace ondara::ui {

namespace {

QString banner_key() { return QString::fromLatin1(model::AttentionBanner::kMutedUntilKey); }

// The stored mute, cleared from the settings when it cannot hold (see effective_muted_until).
double stored_mute(double now) {
  QSettings settings;
  const QVariant value = settings.value(banner_key());
  if (!value.isValid()) return 0;
  const double stored = model::AttentionBanner::read_muted_until(value.toString().toStdString());
  if (model::AttentionBanner::must_clear(stored, now)) {
    settings.remove(banner_key());
    return 0;
  }
  return model::AttentionBanner::effective_muted_until(stored, now);
}

QLabel* banner_label(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  return label;
}

}  // namespace

AttentionBanner::AttentionBanner(Clock clock, QWidget* parent) : QWidget(parent), clock_(std::move(clock)) {
  setObjectName(QStringLiteral("attentionBanner"));
  advice_model_ = std::make_shared<core::SystemAdviceModel>();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(10);
  icon_ = new OverviewSymbol("exclamationmark.triangle.fill", AppTheme::orange.in(*this), 16, this);
  row->addWidget(icon_, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  headline_ = banner_label(this);
  headline_->setObjectName(QStringLiteral("bannerHeadline"));
  QFont bold = AppTheme::font(TextStyle::Body);
  bold.setWeight(QFont::DemiBold);
  headline_->setFont(bold);
  detail_ = banner_label(this);
  detail_->setObjectName(QStringLiteral("bannerDetail"));
  detail_->setFont(AppTheme::font(TextStyle::Callout));
  detail_->setWordWrap(true);
  // At most two lines.
  detail_->setMaximumHeight(QFontMetrics(detail_->font()).lineSpacing() * 2 + 2);
  {
    QPalette pal = detail_->palette();
    pal.setColor(QPalette::WindowText, AppTheme::secondaryText(palette()));
    detail_->setPalette(pal);
  }
  column->addWidget(headline_);
  column->addWidget(detail_);
  remedy_host_ = new QVBoxLayout;
  remedy_host_->setContentsMargins(0, 4, 0, 0);
  column->addLayout(remedy_host_);
  row->addLayout(column, 1);

  why_button_ = new QPushButton(QStringLiteral("Why?"), this);
  why_button_->setObjectName(QStringLiteral("bannerWhy"));
  ignore_ = new QPushButton(QStringLiteral("Ignore 1 h"), this);
  ignore_->setObjectName(QStringLiteral("bannerIgnore"));
  for (auto* b : {why_button_, ignore_}) {
    b->setFont(AppTheme::font(TextStyle::Callout));
    row->addWidget(b, 0, Qt::AlignTop);
  }
  connect(why_button_, &QPushButton::clicked, this, [this] {
    if (why_) {
      why_->close();
    } else {
      showWhy();
    }
  });
  connect(ignore_, &QPushButton::clicked, this, [this] { ignoreForAnHour(); });
  setVisible(false);
}

double AttentionBanner::mutedUntil() const { return stored_mute(clock_()); }

void AttentionBanner::ignoreForAnHour() {
  QSettings settings;
  settings.setValue(banner_key(), model::AttentionBanner::mute_from(clock_()));
  settings.sync();
  if (why_) why_->close();
  setVisible(false);
}

void AttentionBanner::update(const std::vector<model::ScoredProcess>& processes,
                             const std::vector<std::string>& causes, model::Level worst,
                             const std::optional<model::CpuBreakdown>& live_breakdown) {
  namespace banner = model::AttentionBanner;
  const double now = clock_();
  if (!banner::visible(worst, now, stored_mute(now))) {
    if (why_) why_->close();
    setVisible(false);
    return;
  }
  worst_ = worst;
  const auto flagged = banner::flagged(processes);
  first_flagged_ = flagged.empty() ? std::nullopt : std::optional(flagged.front());
  const QColor colour = level_colour(worst, *this);
  icon_->setSymbol(worst == model::Level::Critical ? "exclamationmark.octagon.fill" : "exclamationmark.triangle.fill",
                   colour);
  headline_->setText(QString::fromStdString(banner::headline(causes, worst, flagged)));
  const QString detail = QString::fromStdString(banner::detail(causes, flagged, live_breakdown));
  detail_->setText(detail);
  detail_->setVisible(!detail.isEmpty());
  why_button_->setVisible(banner::offers_why(flagged));

  // The remedy buttons follow the first flagged process; built again only when it changes.
  const std::optional<std::int32_t> pid =
      remedy_slot_ && first_flagged_ ? std::optional(first_flagged_->sample.pid) : std::nullopt;
  if (pid != remedy_pid_) {
    if (remedies_) {
      remedy_host_->removeWidget(remedies_);
      delete remedies_;
      remedies_ = nullptr;
    }
    remedy_pid_ = pid;
    if (pid) {
      remedies_ = remedy_slot_(*first_flagged_);
      if (remedies_) remedy_host_->addWidget(remedies_);
    }
  }
  if (!first_flagged_ && why_) why_->close();
  setVisible(true);
  QWidget::update();
}

void AttentionBanner::setAdviceSource(std::function<QString()> socket, std::shared_ptr<core::AdviceModel> model) {
  advice_socket_ = std::move(socket);
  advice_model_ = std::move(model);
}

QString AttentionBanner::headline() const { return isHidden() ? QString() : headline_->text(); }
QString AttentionBanner::detail() const { return detail_->isHidden() ? QString() : detail_->text(); }

void AttentionBanner::showWhy() {
  if (!first_flagged_) return;
  auto* popup = new QFrame(this, Qt::Popup);
  popup->setObjectName(QStringLiteral("bannerWhyPopup"));
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setFrameShape(QFrame::StyledPanel);
  popup->setFixedWidth(300);
  auto* column = new QVBoxLayout(popup);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(6);
  auto* name = banner_label(popup);
  name->setFont(AppTheme::font(TextStyle::Headline));
  name->setText(QString::fromStdString(model::shown_text(first_flagged_->sample.name)));
  column->addWidget(name);
  const auto advice = model::Advice::for_process(*first_flagged_);
  auto* explained = new ExplainedAdviceView(advice_model_, popup);
  explained->setObjectName(QStringLiteral("bannerAdvice"));
  explained->set(first_flagged_->sample, advice, advice_socket_ ? advice_socket_() : QString());
  // A new text is longer or shorter: the pop-up follows it.
  connect(explained, &ExplainedAdviceView::answered, popup, [popup] { popup->adjustSize(); });
  column->addWidget(explained);
  popup->adjustSize();
  const QPoint below = why_button_->mapToGlobal(QPoint(why_button_->width() - popup->width(), why_button_->height()));
  popup->move(below);
  why_ = popup;
  popup->show();
}

void AttentionBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = level_colour(worst_, *this);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.fillPath(shape, with_opacity(colour, 0.1));
  p.setPen(QPen(with_opacity(colour, 0.35), 1));
  p.drawPath(shape);
}

}  // namespace ondara::ui
