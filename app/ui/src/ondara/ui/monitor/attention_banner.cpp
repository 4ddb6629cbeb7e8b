#include "ondara/ui/monitor/attention_banner.hpp"

#include <algorithm>
#include <string>

#include <QtCore/QSettings>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include "ondara/core/advice/advice_model.hpp"
#include "ondara/core/shell/shared_preferences.hpp"
#include "ondara/model/advice/advice.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/model/monitor/monitor_overview.hpp"
#include "ondara/ui/advice/explained_advice_view.hpp"
#include "ondara/ui/inspector/remedy_buttons.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/inspector_card.hpp"
#include "ondara/ui/kit/lines_label.hpp"
#include "ondara/ui/kit/overview_drawing.hpp"
#include "ondara/ui/kit/popup_position.hpp"

namespace ondara::ui {

namespace {

QString banner_key() { return QString::fromLatin1(model::AttentionBanner::kMutedUntilKey); }

// The mute as the settings hold it (0 without one or for one that cannot be read).
double read_mute() {
  const QVariant value = QSettings().value(banner_key());
  if (!value.isValid()) return 0;
  return model::AttentionBanner::read_muted_until(value.toString().toStdString());
}

// The "Why?" pop-up grows with its processes up to this height, then scrolls.
constexpr int kWhyMostHeight = 460;

QLabel* banner_label(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  return label;
}

}  // namespace

AttentionBanner::AttentionBanner(Clock clock, QWidget* parent) : QWidget(parent), clock_(std::move(clock)) {
  setObjectName(QStringLiteral("attentionBanner"));
  // The mute is read once and kept: again when any Ondara process says the preferences changed.
  preferences_watch_ = core::SharedPreferences::observe([this] { reloadMute(); });
  advice_model_ = std::make_shared<core::SystemAdviceModel>();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(10);
  icon_ = new OverviewSymbol("exclamationmark.triangle.fill", AppTheme::orange.in(*this), 16, this);
  row->addWidget(icon_, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(2);  // as reservedHeight counts it
  headline_ = banner_label(this);
  headline_->setObjectName(QStringLiteral("bannerHeadline"));
  QFont bold = AppTheme::font(TextStyle::Body);
  bold.setWeight(QFont::DemiBold);
  headline_->setFont(bold);
  // Taken before it says anything: a label's hint moves by a pixel with its text, and the row
  // that counts it must not.
  headline_height_ = headline_->sizeHint().height();
  // At most two lines at any width: a 200-character name neither widens the banner nor is drawn
  // over the lines around it.
  detail_ = new LinesLabel(2, this);
  detail_->setObjectName(QStringLiteral("bannerDetail"));
  detail_->setFont(AppTheme::font(TextStyle::Callout));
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
  column->addStretch(1);  // the texts keep to the top of the banner's reserved row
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

double AttentionBanner::mutedUntil() const { return storedMute(clock_()); }

double AttentionBanner::storedMute(double now) const {
  if (!stored_mute_) {
    stored_mute_ = read_mute();
    ++mute_reads_;
  }
  // One that cannot hold goes from the settings (see effective_muted_until).
  if (model::AttentionBanner::must_clear(*stored_mute_, now)) {
    QSettings().remove(banner_key());
    stored_mute_ = 0;
    return 0;
  }
  return model::AttentionBanner::effective_muted_until(*stored_mute_, now);
}

void AttentionBanner::reloadMute() { stored_mute_.reset(); }

void AttentionBanner::ignoreForAnHour() {
  const double until = model::AttentionBanner::mute_from(clock_());
  QSettings settings;
  settings.setValue(banner_key(), until);
  settings.sync();
  stored_mute_ = read_mute();
  if (why_) why_->close();
  shown_since_.reset();
  setVisible(false);
}

int AttentionBanner::reservedHeight(int width) const {
  const QMargins m = layout()->contentsMargins();
  // The remedies stand in the column between the icon and the two buttons on the right.
  int column = 0;
  if (width > 0) {
    const int gaps = 3 * layout()->spacing();
    column = std::max(1, width - m.left() - m.right() - icon_->sizeHint().width() - gaps -
                             why_button_->sizeHint().width() - ignore_->sizeHint().width());
  }
  // The remedies' row keeps room for the line under its buttons ("Not allowed: owned by root"),
  // and for a second row of buttons where they wrap: without it they were squeezed to a strip.
  const int remedies = std::max(why_button_->sizeHint().height(), RemedyButtons::tallestHeight(column));
  const int spacing = 2;  // the column's, under the headline and under the detail
  return m.top() + headline_height_ + spacing + detail_->maximumHeight() + spacing +
         remedy_host_->contentsMargins().top() + remedies + m.bottom();
}

void AttentionBanner::update(const std::vector<model::ScoredProcess>& processes,
                             const std::vector<std::string>& causes, model::Level worst,
                             const std::optional<model::CpuBreakdown>& live_breakdown) {
  namespace banner = model::AttentionBanner;
  const double now = clock_();
  const double muted_until = storedMute(now);
  if (!banner::visible(worst, now, muted_until)) {
    // A banner that just came up stays for its least time (a mute given since ends it at once).
    if (!isHidden() && now > banner::effective_muted_until(muted_until, now) &&
        banner::holds(shown_since_, now)) {
      return;
    }
    if (why_) why_->close();
    shown_since_.reset();
    setVisible(false);
    return;
  }
  if (isHidden() || !shown_since_) shown_since_ = now;
  const bool recoloured = worst != worst_;
  worst_ = worst;
  flagged_ = banner::flagged(processes);
  const QColor colour = level_colour(worst, *this);
  icon_->setSymbol(worst == model::Level::Critical ? "exclamationmark.octagon.fill" : "exclamationmark.triangle.fill",
                   colour);
  headline_->setText(QString::fromStdString(banner::headline(causes, worst, flagged_)));
  const QString detail = QString::fromStdString(banner::detail(causes, flagged_, live_breakdown));
  static_cast<LinesLabel*>(detail_)->setFullText(detail);
  detail_->setVisible(!detail.isEmpty());
  why_button_->setVisible(banner::offers_why(flagged_));

  // The remedy buttons follow the first flagged process; built again only when it changes.
  const std::optional<std::int32_t> pid =
      remedy_slot_ && !flagged_.empty() ? std::optional(flagged_.front().sample.pid) : std::nullopt;
  if (pid != remedy_pid_) {
    if (remedies_) {
      remedy_host_->removeWidget(remedies_);
      delete remedies_;
      remedies_ = nullptr;
    }
    remedy_pid_ = pid;
    if (pid) {
      remedies_ = remedy_slot_(flagged_.front());
      if (remedies_) remedy_host_->addWidget(remedies_);
    }
  }
  if (flagged_.empty() && why_) why_->close();
  setVisible(true);
  // The background is the worst level's colour: drawn again only when that changes. Each text and
  // button repaints itself when it changes, and an unchanged banner costs nothing.
  if (recoloured) QWidget::update();
}

void AttentionBanner::setAdviceSource(std::function<QString()> socket, std::shared_ptr<core::AdviceModel> model) {
  advice_socket_ = std::move(socket);
  advice_model_ = std::move(model);
}

QString AttentionBanner::headline() const { return isHidden() ? QString() : headline_->text(); }
QString AttentionBanner::detail() const {
  return detail_->isHidden() ? QString() : static_cast<const LinesLabel*>(detail_)->fullText();
}

void AttentionBanner::showWhy() {
  if (flagged_.empty()) return;
  auto* popup = new QFrame(this, Qt::Popup);
  popup->setObjectName(QStringLiteral("bannerWhyPopup"));
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setFrameShape(QFrame::StyledPanel);
  popup->setFixedWidth(300);
  auto* outer = new QVBoxLayout(popup);
  outer->setContentsMargins(0, 0, 0, 0);
  // Every process the banner counts, worst first; many of them scroll within the pop-up.
  auto* scroll = new QScrollArea(popup);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget(scroll);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(6);
  const QString socket = advice_socket_ ? advice_socket_() : QString();
  for (std::size_t i = 0; i < flagged_.size(); ++i) {
    const auto& process = flagged_[i];
    if (i > 0) {
      auto* line = new QFrame(body);
      line->setFrameShape(QFrame::HLine);
      line->setFrameShadow(QFrame::Plain);
      column->addWidget(line);
    }
    // Cut to the pop-up's width: a long name must not widen it past its 300 px.
    auto* name = new CutLabel(Qt::ElideMiddle, body);
    name->setObjectName(QStringLiteral("bannerWhyName"));
    name->setFont(AppTheme::font(TextStyle::Headline));
    name->setFullText(QString::fromStdString(model::shown_text(process.sample.name)));
    column->addWidget(name);
    const auto advice = model::Advice::for_process(process);
    auto* explained = new ExplainedAdviceView(advice_model_, body);
    explained->setObjectName(QStringLiteral("bannerAdvice"));
    explained->set(process.sample, advice, socket);
    // A new text is longer or shorter: the pop-up follows it.
    connect(explained, &ExplainedAdviceView::answered, popup, [popup, scroll, body] {
      scroll->setMinimumHeight(std::min(body->sizeHint().height(), kWhyMostHeight));
      popup->adjustSize();
    });
    column->addWidget(explained);
  }
  column->addStretch(1);
  scroll->setWidget(body);
  outer->addWidget(scroll);
  body->adjustSize();
  scroll->setMinimumHeight(std::min(body->sizeHint().height(), kWhyMostHeight));
  popup->adjustSize();
  popup->move(popupPosition(QRect(why_button_->mapToGlobal(QPoint(0, 0)), why_button_->size()), popup->size(),
                            model::PopupAlign::Right, 0));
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
