#include "ondara/ui/tray/tray_agent.hpp"

#include <algorithm>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QIconEngine>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/tray/critical_notifier.hpp"
#include "ondara/core/tray/menu_bar_sampler.hpp"
#include "ondara/model/shell/sidebar_status.hpp"
#include "ondara/model/tray/menu_bar_snapshot.hpp"
#include "ondara/model/tray/tray_glyph.hpp"
#include "ondara/ui/kit/tool_tip.hpp"
#include "ondara/ui/kit/menu_bar_drawing.hpp"
#include "ondara/ui/kit/tray_glyph_image.hpp"
#include "ondara/ui/tray/tray_popup.hpp"

namespace ondara::ui {
namespace {

// The slot sizes the icon is drawn for, the usual first: XEmbed trays give 16 to 32 pixels,
// twice that on a doubled screen.
constexpr int kIconSizes[] = {22, 16, 20, 24, 32, 48, 64};

// The icon a host gets: the glyph drawn at the size the host asks for, when it asks. A host shows
// one size, so drawing every size a host might ask for at each change was most of the tray's work.
class GlyphIconEngine final : public QIconEngine {
 public:
  GlyphIconEngine(model::TrayGlyph glyph, model::TrayGlyphColours colours, std::vector<QImage> drawn)
      : glyph_(std::move(glyph)), colours_(std::move(colours)), drawn_(std::move(drawn)) {}

  QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = std::max(1, std::min(size.width(), size.height()));
    for (const QImage& image : drawn_) {
      if (image.width() == side) return QPixmap::fromImage(image);
    }
    drawn_.push_back(trayGlyphImage(glyph_, colours_, side));
    return QPixmap::fromImage(drawn_.back());
  }
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    QPixmap drawn = pixmap(rect.size() * ratio, mode, state);
    drawn.setDevicePixelRatio(ratio);
    const QSize shown = drawn.deviceIndependentSize().toSize();
    painter->drawPixmap(QRect(rect.center() - QPoint(shown.width() / 2, shown.height() / 2), shown), drawn);
  }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = std::min(size.width(), size.height());
    return {side, side};
  }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    for (const int size : kIconSizes) sizes.append(QSize(size, size));
    sizes.append(QSize(2 * kIconSizes[0], 2 * kIconSizes[0]));
    return sizes;
  }
  QIconEngine* clone() const override { return new GlyphIconEngine(glyph_, colours_, drawn_); }
  QString key() const override { return QStringLiteral("ondara-tray-glyph"); }

 private:
  model::TrayGlyph glyph_;
  model::TrayGlyphColours colours_;
  std::vector<QImage> drawn_;
};

double steadySeconds() {
  static QElapsedTimer timer = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return double(timer.nsecsElapsed()) / 1e9;
}

}  // namespace

TrayAgent::TrayAgent(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  if (!options_.clock) options_.clock = steadySeconds;
  if (!options_.tray_available) options_.tray_available = &TrayAgent::available;
  if (!options_.panel_tone) options_.panel_tone = &TrayAgent::systemPanelTone;
  sampler_ = options_.sampler ? options_.sampler : &core::MenuBarSampler::shared();
  started_at_ = now();
}

TrayAgent::~TrayAgent() {
  // The poller refers to the client: it goes first.
  poll_.reset();
  link_.reset();
}

bool TrayAgent::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool TrayAgent::waitForTrayHost(std::chrono::milliseconds up_to) {
  const QDeadlineTimer deadline(up_to);
  while (!available()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  }
  return true;
}

double TrayAgent::now() const { return options_.clock(); }

model::PanelTone TrayAgent::systemPanelTone() {
  const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
  std::optional<std::string> kdeglobals;
  if (desktop.split(':').contains("KDE")) {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    QFile file(base + QStringLiteral("/kdeglobals"));
    if (file.open(QIODevice::ReadOnly)) kdeglobals = file.read(1 << 20).toStdString();
  }
  return model::panel_tone(desktop.toStdString(),
                           kdeglobals ? std::optional<std::string_view>(*kdeglobals) : std::nullopt);
}

void TrayAgent::start() {
  if (poll_ || !options_.tray_available()) return;
  client_ = std::make_unique<core::DaemonClient>();
  link_ = std::make_unique<core::AgentLink>(*client_, options_.probes);
  poll_ = std::make_unique<core::AgentPoll>(
      *client_, [this] { link_->tick(); }, [this] { draw(); }, [this] { evaluate(); },
      options_.periods);

  menu_ = std::make_unique<QMenu>();
  connect(menu_->addAction(QStringLiteral("Show Status")), &QAction::triggered, this,
          &TrayAgent::showStatus);
  connect(menu_->addAction(QStringLiteral("Open Ondara")), &QAction::triggered, this,
          &TrayAgent::openRequested);
  menu_->addSeparator();
  connect(menu_->addAction(QStringLiteral("Quit Ondara")), &QAction::triggered, this,
          &TrayAgent::quitRequested);

  icon_ = std::make_unique<QSystemTrayIcon>();
  icon_->setContextMenu(menu_.get());
  icon_->setToolTip(QStringLiteral("Ondara"));
  connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // Some hosts never send a left click; the menu holds every action.
    if (r == QSystemTrayIcon::Trigger) showStatus();
  });

  popup_ = std::make_unique<TrayPopup>();
  connect(popup_.get(), &TrayPopup::openRequested, this, &TrayAgent::openRequested);
  connect(popup_.get(), &TrayPopup::quitRequested, this, &TrayAgent::quitRequested);

  // A new configuration or switch shows at once, not at the next poll.
  connect(sampler_, &core::MenuBarSampler::configChanged, this, &TrayAgent::updateIcon);
  connect(sampler_, &core::MenuBarSampler::enabledChanged, this, &TrayAgent::updateIcon);

  started_at_ = now();
  poll_->start();
}

void TrayAgent::stop() {
  if (poll_) poll_->stop();
  if (icon_) icon_->hide();
  if (popup_) popup_->hide();
  if (client_) client_->disconnect();
}

bool TrayAgent::polling() const { return poll_ && poll_->polling(); }

core::DaemonClient* TrayAgent::source() const {
  if (options_.window_client) {
    if (core::DaemonClient* window = options_.window_client(); window && window->readingsCurrent()) return window;
  }
  return client_.get();
}

void TrayAgent::setWindowClient(std::function<core::DaemonClient*()> window_client) {
  options_.window_client = std::move(window_client);
}

model::AlertHealth TrayAgent::readSource(bool sample) {
  core::DaemonClient& from = *source();
  // One health for the strip and the headline: both are of this reading.
  const auto health = from.health();
  status_ = currentStatus(from, health);
  if (sample) {
    sampler_->sample(from, health);
    sampled_at_ = now();
    updateIcon();
  } else {
    setToolTip();
  }
  followSource();
  return health;
}

void TrayAgent::followSource() {
  core::DaemonClient* from = source();
  core::DaemonClient* follow = from != client_.get() ? from : nullptr;
  if (followed_ == follow) return;
  if (followed_) QObject::disconnect(followed_, nullptr, this, nullptr);
  followed_ = follow;
  if (!follow) return;
  // The window's client changes several times an answer: an open popup follows once per turn.
  connect(follow, &core::DaemonClient::changed, this, [this] {
    if (follow_scheduled_ || !popup_ || !popup_->isVisible()) return;
    follow_scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
      follow_scheduled_ = false;
      if (!popup_ || !popup_->isVisible()) return;
      // The strip's series take a point a second at most, however often the window's client
      // changes: they are the tray's history, not a log of its answers.
      readSource(now() - sampled_at_ >= 1.0);
      showStatus();
    });
  });
}

void TrayAgent::draw() {
  if (!client_) return;
  readSource();
  if (popup_ && popup_->isVisible()) showStatus();
}

void TrayAgent::updateIcon() {
  const auto& snapshot = sampler_->snapshot();
  const auto config = MenuBarRenderer::statusConfig(sampler_->shownConfig(), snapshot);
  const auto visible = MenuBarRenderer::visibleItems(config, snapshot);
  // A tray slot is square and small: the strip's first item as one glyph in its style, drawn for
  // each size a host may ask (Qt picks the nearest). The panel's tone is read at every update: a
  // desktop's colour scheme may change while the app runs.
  const auto glyph = trayGlyphOf(sampler_->shownConfig(), snapshot);
  const auto colours = model::tray_glyph_colours(glyph, config.scheme, options_.panel_tone());
  auto drawn = std::pair(glyph, colours);
  if (drawn_ != drawn) {
    drawn_ = std::move(drawn);
    QImage one = trayGlyphImage(glyph, colours, kIconSizes[0]);
    QImage two = trayGlyphImage(glyph, colours, 2 * kIconSizes[0]);
    if (one != icon1_ || two != icon2_) {  // unchanged: the host is not bothered
      icon1_ = std::move(one);
      icon2_ = std::move(two);
      ++icon_updates_;
      if (icon_) icon_->setIcon(QIcon(new GlyphIconEngine(glyph, colours, {icon1_, icon2_})));
    }
  }
  strip_text_ = snapshot.current ? QString::fromStdString(model::tray_strip_text(visible, snapshot)) : QString();
  setToolTip();
  if (icon_ && !icon_->isVisible() &&
      model::StatusItemStart::should_show(snapshot.current, now() - started_at_)) {
    icon_->show();
    emit iconShown();
  }
}

void TrayAgent::setToolTip() {
  if (!icon_) return;
  QString text = QStringLiteral("Ondara: ") + status_.headline;
  if (!strip_text_.isEmpty()) text += QLatin1Char('\n') + strip_text_;
  // The headline may name a process: as written, and on its own line.
  const QString tip = unbroken_tool_tip(text);
  if (icon_->toolTip() != tip) icon_->setToolTip(tip);
}

TrayStatus TrayAgent::currentStatus(core::DaemonClient& from, const model::AlertHealth& health) const {
  if (options_.status) return options_.status(from, health);
  // The window's client between a reconnect and its first readings is not read from (source());
  // the tray's own says what it has, as the sidebar does.
  const bool current = from.readingsCurrent();
  const model::AlertHealth shown = current ? health : model::AlertHealth{};
  // Root's user-mode daemon sees every process too: the mode is not called limited then.
  const model::SidebarStatus s(from.isConnected(), from.seesEveryProcess(), current ? from.processCount() : 0,
                               shown);
  // The popup has room for the mode in full.
  return {QString::fromStdString(s.headline), QString::fromStdString(s.mode_help), s.level,
          QString::fromStdString(s.headline_name), QString::fromStdString(s.headline_level)};
}

void TrayAgent::evaluate() {
  if (!client_) return;
  const auto health = readSource(false);
  emit evaluated(health, status_);
}

void TrayAgent::attachNotifier(core::CriticalNotifier& notifier) {
  connect(this, &TrayAgent::evaluated, this, [this, &notifier](const model::AlertHealth& health) {
    if (!client_) return;
    // The figures of this moment, beside the levels settled from it, from the client they were.
    const core::DaemonClient& from = *source();
    const auto figures = model::CriticalNotice::figures(from.systemState(), from.busyPct(), from.swapGrowth(),
                                                        from.alerts());
    notifier.evaluate(health.levels, from.parallelBuilds(), from.now(), figures);
  });
}

void TrayAgent::showStatus() {
  if (!popup_ || !client_) return;
  // The popup opens on the reading of this moment: the window's, when the tray reads it.
  if (!popup_->isVisible()) readSource();
  const core::DaemonClient& from = *source();
  TrayPopupContent content;
  content.headline = status_.headline;
  content.headline_name = status_.headline_name;
  content.headline_level = status_.headline_level;
  content.mode = status_.mode;
  content.level = status_.level;
  content.snapshot = sampler_->snapshot();
  content.config = MenuBarRenderer::statusConfig(sampler_->shownConfig(), content.snapshot);
  content.system = from.systemState();
  content.breakdown = from.liveBreakdown();
  content.offline = !from.isConnected();
  popup_->setContent(content);
  if (!popup_->isVisible()) popup_->popUpAt(icon_ ? icon_->geometry() : QRect());
}

}  // namespace ondara::ui
