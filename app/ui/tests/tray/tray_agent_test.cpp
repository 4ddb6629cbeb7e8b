// The tray: its own link and polling on a fake daemon, the icon set only on change, the menu, the
// popup's keyboard use, and a desktop without a tray.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSystemTrayIcon>

#include "fake_daemon.hpp"
#include "ondara/core/tray/critical_notifier.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/shell/shared_preferences.hpp"
#include "ondara/core/tray/menu_bar_sampler.hpp"
#include "ondara/model/tray/tray_glyph.hpp"
#include "ondara/ui/settings/menu_bar_settings_view.hpp"
#include "ondara/ui/tray/tray_agent.hpp"
#include "ondara/ui/kit/tray_glyph_image.hpp"
#include "ondara/ui/tray/tray_popup.hpp"
#include "ondara/model/monitor/monitor_overview.hpp"
#include "ondara/model/shell/sidebar_status.hpp"
#include "ondara/ui/kit/headline_label.hpp"
#include "ondara/ui/kit/inspector_card.hpp"
#include "ondara/ui/shell/main_window.hpp"
#include "../shell/shell_test_support.hpp"

namespace ondara::ui {
namespace {

using namespace std::chrono_literals;
using ondac::cli::testing::by_method;
using ondac::cli::testing::FakeDaemon;
using ondac::cli::testing::MethodScript;

TrayAgent::Options options_for(const std::string& socket, core::MenuBarSampler& sampler, double& clock) {
  TrayAgent::Options o;
  o.probes.root_answers = [] { return false; };
  o.probes.user_answers = [] { return true; };
  o.probes.user_socket = socket;
  o.periods = {std::chrono::hours(1), std::chrono::hours(1)};  // ticks by hand
  o.clock = [&clock] { return clock; };
  o.tray_available = [] { return true; };
  o.sampler = &sampler;
  o.status = [](const core::DaemonClient& c, const model::AlertHealth&) {
    return TrayStatus{c.isConnected() ? QStringLiteral("Waiting for data") : QStringLiteral("Daemon offline"),
                      {}, std::nullopt, {}, {}};
  };
  return o;
}

TEST(TrayAgent, PollsItsOwnLinkAndSetsTheIconOnlyOnChange) {
  FakeDaemon daemon(by_method, MethodScript{});
  core::MenuBarSampler sampler(core::MenuBarSampler::Preferences{});
  double clock = 100;
  TrayAgent tray(options_for(daemon.socket_path(), sampler, clock));
  std::vector<QString> headlines;
  QObject::connect(&tray, &TrayAgent::evaluated,
                   [&](const model::AlertHealth&, const TrayStatus& s) { headlines.push_back(s.headline); });
  tray.start();
  ASSERT_NE(tray.client(), nullptr);
  EXPECT_TRUE(tray.client()->isConnected());
  EXPECT_TRUE(tray.polling());
  ASSERT_TRUE(daemon.wait_for_requests(3, 10s));
  EXPECT_EQ(headlines, (std::vector<QString>{"Waiting for data"}));
  EXPECT_EQ(tray.trayIcon()->toolTip(), "<p style='white-space:pre'>Ondara: Waiting for data</p>");

  // Stale data: the dial alone, drawn once, square for the tray's slot; the same picture again
  // changes nothing.
  tray.draw();
  EXPECT_EQ(tray.iconUpdates(), 1);
  EXPECT_EQ(tray.iconImage(1).size(), QSize(22, 22));
  EXPECT_EQ(tray.iconImage(2).size(), QSize(44, 44));
  // The host gets the glyph at whichever size it asks for.
  const QIcon icon = tray.trayIcon()->icon();
  EXPECT_TRUE(icon.availableSizes().contains(QSize(22, 22)));
  EXPECT_TRUE(icon.availableSizes().contains(QSize(44, 44)));
  EXPECT_EQ(icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            tray.iconImage(1));
  EXPECT_EQ(icon.pixmap(QSize(44, 44)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            tray.iconImage(2));
  EXPECT_EQ(icon.pixmap(QSize(16, 16)).size(), QSize(16, 16));
  tray.draw();
  EXPECT_EQ(tray.iconUpdates(), 1);
  // Not shown before there is data or 30 s have passed.
  EXPECT_FALSE(tray.trayIcon()->isVisible());
  clock += 30;
  tray.draw();
  EXPECT_EQ(tray.iconUpdates(), 1);

  ASSERT_NE(tray.menu(), nullptr);
  QStringList texts;
  for (auto* a : tray.menu()->actions()) {
    if (!a->isSeparator()) texts << a->text();
  }
  EXPECT_EQ(texts, (QStringList{"Show Status", "Open Ondara", "Quit Ondara"}));
  int quits = 0;
  QObject::connect(&tray, &TrayAgent::quitRequested, [&] { ++quits; });
  tray.menu()->actions().back()->trigger();
  EXPECT_EQ(quits, 1);
  tray.stop();
  EXPECT_FALSE(tray.polling());
}

// The icon's ink follows the panel's tone, whatever the app's own palette (light here).
TEST(TrayAgent, TheIconsInkComesFromThePanel) {
  FakeDaemon daemon(by_method, MethodScript{});
  // How many drawn pixels are nearly black, lighter than that, and nearly white. Without data
  // the icon is the gauge at rest in the ink at 30 %.
  struct Ink {
    int dark = 0;
    int lit = 0;
    int light = 0;
  };
  const auto ink_of = [](const QImage& image) {
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() < 40) continue;
        if (c.lightness() < 60) ++ink.dark;
        if (c.lightness() >= 60) ++ink.lit;
        if (c.lightness() > 200) ++ink.light;
      }
    }
    return ink;
  };
  for (const auto tone : {model::PanelTone::dark, model::PanelTone::light, model::PanelTone::unknown}) {
    core::MenuBarSampler sampler(core::MenuBarSampler::Preferences{});
    double clock = 100;
    auto o = options_for(daemon.socket_path(), sampler, clock);
    o.panel_tone = [tone] { return tone; };
    TrayAgent tray(o);
    tray.start();
    tray.draw();
    const Ink ink = ink_of(tray.iconImage(2));
    const int t = int(tone);
    switch (tone) {
      case model::PanelTone::dark:
        EXPECT_GT(ink.light, 10) << t;
        EXPECT_EQ(ink.dark, 0) << t;
        break;
      case model::PanelTone::light:
        EXPECT_GT(ink.dark, 10) << t;
        EXPECT_EQ(ink.light, 0) << t;
        break;
      case model::PanelTone::unknown:  // the white ink in a dark halo
        EXPECT_GT(ink.lit, 10) << t;
        EXPECT_GT(ink.dark, 10) << t;
        break;
    }
  }
}

// The style picked for the first item is what the tray's slot shows, and the settings' preview
// shows that same picture: "37" as a labelled number, a ring as a ring.
TEST(TrayAgent, ThePickedStyleShowsInTheSlotAndInThePreview) {
  FakeDaemon daemon(by_method, MethodScript{});
  core::MenuBarSampler sampler(core::MenuBarSampler::Preferences{});
  double clock = 100;
  auto o = options_for(daemon.socket_path(), sampler, clock);
  o.panel_tone = [] { return model::PanelTone::dark; };
  TrayAgent tray(o);
  tray.start();
  model::MenuBarInputs in;
  in.current = true;
  in.busy_pct = 37;
  model::SystemState system;
  system.cpu = model::MachineLoad{1, 10, 3.7, {0.5, 0.2, 0.37}};
  in.system = system;
  sampler.sample(in);
  MenuBarSettingsView section(sampler);

  using S = model::MenuBarStyle;
  std::map<S, QImage> shown;
  for (const auto style : {S::Label, S::Ring, S::Shape}) {
    model::MenuBarConfig config = model::MenuBarConfig::default_value();  // CPU first
    config.style[model::MenuBarItem::Cpu] = style;
    sampler.setConfig(config);
    const auto glyph = model::tray_glyph(std::vector{model::MenuBarItem::Cpu}, sampler.snapshot(), config);
    EXPECT_EQ(glyph.style, style);
    if (style == S::Label) {
      ASSERT_EQ(model::tray_glyph_layout(glyph, 44).texts.size(), 2u);
      EXPECT_EQ(model::tray_glyph_layout(glyph, 44).texts[1].text, "37");
    }
    const QImage slot = tray.iconImage(2);
    EXPECT_EQ(slot, trayGlyphImage(glyph, model::tray_glyph_colours(glyph, config.scheme, model::PanelTone::dark), 44));
    // The preview's dark bar is the tray's slot on a dark panel, pixel for pixel.
    EXPECT_EQ(section.preview()->darkBar()->glyph(), slot) << int(style);
    EXPECT_EQ(section.preview()->darkBar()->glyph().deviceIndependentSize(), QSizeF(22, 22));
    shown[style] = slot;
  }
  EXPECT_NE(shown[S::Label], shown[S::Ring]);
  EXPECT_NE(shown[S::Ring], shown[S::Shape]);
}

TEST(TrayAgent, EachEvaluationReachesTheNotifier) {
  FakeDaemon daemon(by_method, MethodScript{});
  core::MenuBarSampler sampler(core::MenuBarSampler::Preferences{});
  double clock = 0;
  TrayAgent tray(options_for(daemon.socket_path(), sampler, clock));
  auto store = std::make_shared<core::MemoryPreferenceStore>();
  store->values[core::SharedPreferences::kAlertsEnabledKey] = true;
  core::CriticalNotifier notifier(core::SignalBus(), store);  // no bus: the problem is stored
  tray.attachNotifier(notifier);
  tray.start();
  EXPECT_EQ(core::SharedPreferences::criticalNotificationsProblem(*store),
            core::CriticalNotifier::kNoServiceText);
}

TEST(TrayAgent, WithoutATrayHostItPollsNothing) {
  core::MenuBarSampler sampler(core::MenuBarSampler::Preferences{});
  double clock = 0;
  auto o = options_for("/nonexistent/daemon.sock", sampler, clock);
  o.tray_available = [] { return false; };
  TrayAgent tray(o);
  tray.start();
  EXPECT_EQ(tray.client(), nullptr);
  EXPECT_EQ(tray.trayIcon(), nullptr);
  EXPECT_FALSE(tray.polling());
  tray.draw();  // harmless
  EXPECT_EQ(TrayAgent::kNoTrayText,
            "This desktop has no system tray; Ondara runs while its window is open.");
}

TEST(TrayPopup, EscClosesAndTabReachesEveryRowAndButton) {
  TrayPopup popup;
  TrayPopupContent content;
  content.headline = "CPU critical";
  content.level = model::Level::Critical;
  content.snapshot.current = true;
  content.snapshot.readings[model::MenuBarItem::Cpu] = {"96%", "CPU 96%", 0.96, model::Level::Critical, {}};
  content.snapshot.readings[model::MenuBarItem::Mem] = {"41%", "Memory 41%", 0.41, model::Level::Normal, {}};
  content.config = model::MenuBarConfig::default_value();
  popup.setContent(content);
  popup.popUpAt(QRect());
  ASSERT_TRUE(popup.isVisible());

  // Walk the focus chain from the first button back round to it.
  auto* open = popup.findChild<QPushButton*>();
  ASSERT_NE(open, nullptr);
  QStringList reached;
  QWidget* w = open;
  for (int i = 0; i < 20; ++i) {
    w = w->nextInFocusChain();
    if (w == open) break;
    if (w->focusPolicy() & Qt::TabFocus) reached << (w->accessibleName().isEmpty() ? w->metaObject()->className() : w->accessibleName());
  }
  EXPECT_TRUE(reached.contains("CPU: 96%")) << reached.join(", ").toStdString();
  EXPECT_TRUE(reached.contains("Memory: 41%")) << reached.join(", ").toStdString();
  EXPECT_TRUE(reached.contains("QPushButton"));
  // The strip is named for what it is on a Linux desktop.
  EXPECT_TRUE(reached.contains("Tray strip")) << reached.join(", ").toStdString();
  for (auto* row : popup.findChildren<QWidget*>()) {
    if (row->accessibleName() == "CPU: 96%") {
      EXPECT_EQ(row->accessibleDescription(), "Critical");
    }
  }

  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&popup, &esc);
  EXPECT_FALSE(popup.isVisible());
}


// ---- the tray beside the window ----

// A busy moment as the window's link has it: 372 processes with bash critical, cc1 the busiest app,
// the apps measured 2.65 cores over the machine's busy 8.0 (the daemon's slip), and 110.5 MB/s of
// disk in the view's sums.
constexpr double kWindowNow = 1765760000;

MethodScript busy_window_script() {
  const std::string t = std::to_string(std::uint64_t(kWindowNow));
  const auto row = [](int pid, const std::string& name, bool critical) {
    return R"({"sample":{"pid":)" + std::to_string(pid) + R"(,"name":")" + name +
           R"(","class":"app","cpu_time_delta":0,"disk_read_delta":0,"disk_write_delta":0,"net_io_delta":0,)"
           R"("mem_resident":0,"start_time":)" + std::to_string(pid * 10) +
           R"(,"virtual_mem":0,"thread_count":1},"score":{"total":1,"cpu_component":0,"gpu_component":0,)"
           R"("io_component":0,"net_component":0,"mem_component":0})" +
           (critical ? R"(,"severity":{"level":"Critical","dominant":"cpu","readings":[{"resource":"cpu","value":97,"level":"Critical"}]})"
                     : "") + "}";
  };
  MethodScript s;
  s.answers["SetProcessView"] = ondac::cli::testing::reply_result(
      R"({"observed_at":)" + t + R"(,"total":372,"matching":2,"counts":{"total":372,"normal":371,"warning":0,)"
      R"("critical":1,"apple":0,"third_party":0,"ad_hoc":0,"unsigned":0},"sums":{"disk_bytes_per_sec":115867238,)"
      R"("net_bytes_per_sec":0,"watts":0},"names":[],"rows":[)" + row(10, "bash", true) + "," + row(11, "cc1", false) +
      R"(],"extra":[]})");
  s.pushes_after["SetProcessView"] = {
      R"({"jsonrpc":"2.0","method":"SystemStateUpdate","params":{"total_ram":16000000000,"available_ram":8000000000,)"
      R"("swap_used":0,"swap_total":0,"load_avg":[7.9,6,5],"thermal_state":"Nominal","memory_pressure_level":1,)"
      R"("logical_cores":8,"cpu":{"interval_secs":1,"cores":8,"busy_cores":8.0,"core_loads":[]},"timestamp":)" + t + "}}\n",
      R"({"jsonrpc":"2.0","method":"CpuBreakdownUpdate","params":{"observed_at":)" + t +
      R"(,"interval_secs":1,"cores":8,"busy_cores":8.0,"apps":[{"name":"make","cores":2.5,"processes":1},)"
      R"({"name":"cc1","cores":6.0,"processes":9},{"name":"ld","cores":1.15,"processes":1},)"
      R"({"name":"bash","cores":0.5,"processes":2}],"other_cores":0.5,"other_apps":3,"no_row_cores":-2.65}})" "\n"};
  return s;
}

// The texts of the popup's labels, and the value of the row titled `title`.
QStringList popup_texts(const TrayPopup& popup) {
  QStringList texts;
  for (auto* label : popup.findChildren<QLabel*>()) texts << label->text();
  return texts;
}
QString popup_row(const TrayPopup& popup, model::MenuBarItem item) {
  const QString title = QString::fromUtf8(model::menu_bar::title(item).data()) + QStringLiteral(": ");
  for (auto* frame : popup.findChildren<QFrame*>()) {
    if (frame->accessibleName().startsWith(title)) return frame->accessibleName().mid(title.size());
  }
  return {};
}

// At the same second the tray and the window tell one story: the tray reads the window's client
// while the window shows it, so the headline, the count, the busiest app and the disk figure are
// the window's, in the window's style; its CPU card's figure is the total its lines split, and it
// says by how much the lines run over it. Once the window is gone the tray reads its own link.
TEST(TrayAgent, TheTrayAndTheWindowShowOneReadingOfOneMoment) {
  FakeDaemon window_daemon(by_method, busy_window_script());
  core::DaemonClient window_client;
  window_client.setWallClock([] { return kWindowNow; });
  window_client.setSocketPath(QString::fromStdString(window_daemon.socket_path()));
  window_client.connect();
  ASSERT_TRUE(window_client.isConnected());
  window_client.sendProcessView();
  ASSERT_TRUE(testing::run_until([&] { return window_client.liveBreakdown().has_value() && window_client.systemState(); }));
  MainWindow window(window_client);

  FakeDaemon own_daemon(by_method, MethodScript{});
  core::MenuBarSampler sampler(core::MenuBarSampler::Preferences{});
  double clock = 100;
  auto options = options_for(own_daemon.socket_path(), sampler, clock);
  options.status = nullptr;  // the sidebar's status, as the app has it
  bool window_open = true;
  options.window_client = [&]() -> core::DaemonClient* { return window_open ? &window_client : nullptr; };
  TrayAgent tray(options);
  tray.start();
  ASSERT_NE(tray.client(), nullptr);
  // The tray's own link tells another moment: another busiest app and another total.
  auto& own = *tray.client();
  model::CpuBreakdown other;
  other.observed_at = std::uint64_t(own.now());
  other.interval_secs = 5;
  other.cores = 8;
  other.busy_cores = 1.9;
  other.apps = {{"sleep", 1.9, 1}};
  own.setCpuBreakdown(other);
  EXPECT_EQ(tray.source(), &window_client);

  tray.draw();
  tray.showStatus();
  ASSERT_NE(tray.popup(), nullptr);
  const TrayPopup& popup = *tray.popup();
  const QStringList texts = popup_texts(popup);
  const HeaderStatus shown = window.headerStatus();
  EXPECT_EQ(shown.headline, QStringLiteral("bash critical"));
  EXPECT_TRUE(texts.contains(shown.headline)) << texts.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("All 372 processes"))) << texts.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(tray.trayIcon()->toolTip().contains(QStringLiteral("Ondara: bash critical")));
  // The busiest app first, the card's figure the breakdown's total, and the slip said.
  const auto names = popup.findChildren<CutLabel*>();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front()->fullText(), QStringLiteral("cc1"));
  EXPECT_TRUE(texts.contains(QStringLiteral("8.0 cores")));
  EXPECT_TRUE(texts.contains(QStringLiteral("lines add up to 10.65 cores, 2.65 over the total")))
      << texts.join(QStringLiteral(" | ")).toStdString();
  EXPECT_FALSE(texts.contains(QStringLiteral("sleep")));
  // The disk figure: the Disk tile's, written as the tile writes it.
  model::MetricStrip::Inputs in;
  in.trend = &window_client.trend();
  const auto tiles = model::MetricStrip::tiles(in);
  const auto disk = std::find_if(tiles.begin(), tiles.end(), [](const auto& t) { return t.title == "Disk"; });
  ASSERT_NE(disk, tiles.end());
  EXPECT_EQ(disk->value, "110.5 MB/s");
  EXPECT_EQ(popup_row(popup, model::MenuBarItem::Io).toStdString(), disk->value);
  if (const char* dir = std::getenv("ONDARA_TRAY_SHOTS")) {
    tray.popup()->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/tray-popup-window-reading.png"));
  }
  // While open, the popup follows the window's client, not the tray's next poll.
  ASSERT_TRUE(tray.popup()->isVisible());
  auto next = *window_client.cpuBreakdown();
  next.apps = {{"ld", 7.0, 1}};
  next.other_cores = 0;
  next.no_row_cores = 1.0;
  window_client.setCpuBreakdown(next);
  EXPECT_TRUE(testing::run_until([&] {
    const auto now_named = popup.findChildren<CutLabel*>();
    return !now_named.empty() && now_named.front()->fullText() == QStringLiteral("ld");
  }));
  EXPECT_FALSE(popup_texts(popup).contains(QStringLiteral("lines add up to 10.65 cores, 2.65 over the total")));
  tray.popup()->hide();

  // The window closed: the tray's own reading, whole.
  window_open = false;
  EXPECT_EQ(tray.source(), &own);
  tray.draw();
  tray.showStatus();
  const QStringList alone = popup_texts(*tray.popup());
  EXPECT_FALSE(alone.contains(QStringLiteral("bash critical")));
  EXPECT_EQ(tray.popup()->findChildren<CutLabel*>().front()->fullText(), QStringLiteral("sleep"));
  tray.popup()->hide();
  tray.stop();
}

// The popup's headline cuts a long name, in the middle with "…", and keeps the level words; the
// popup keeps its width whatever the name, and a name that would turn the headline round shows
// the mark in its place.
TEST(TrayPopup, TheHeadlineCutsALongNameAndKeepsItsLevel) {
  TrayPopup popup;
  TrayPopupContent content;
  content.mode = QStringLiteral("All 372 processes");
  content.level = model::Level::Critical;
  content.headline_name = QStringLiteral("bash");
  content.headline_level = QStringLiteral(" critical +2");
  content.headline = content.headline_name + content.headline_level;
  popup.setContent(content);
  const int width = popup.width();
  auto* headline = popup.findChild<HeadlineLabel*>();
  ASSERT_NE(headline, nullptr);
  EXPECT_EQ(headline->text(), QStringLiteral("bash critical +2"));

  const QString name = QStringLiteral("l") + QString(198, QLatin1Char('o')) + QStringLiteral("g");
  content.headline_name = name;
  content.headline = name + content.headline_level;
  popup.setContent(content);
  EXPECT_LE(popup.width(), std::max(width, 400));
  EXPECT_TRUE(headline->text().endsWith(QStringLiteral(" critical +2"))) << headline->text().toStdString();
  EXPECT_TRUE(headline->text().contains(QStringLiteral("…")));
  EXPECT_LE(headline->fontMetrics().horizontalAdvance(headline->text()), headline->contentsRect().width());
  EXPECT_TRUE(headline->toolTip().contains(content.headline));
  if (const char* dir = std::getenv("ONDARA_TRAY_SHOTS")) {
    popup.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/tray-popup-long-headline.png"));
  }
  // The headline as the status makes it: the mark stands where U+202E was.
  model::AlertHealth health;
  health.current = true;
  health.worst = model::Level::Warning;
  health.causes = {"process:invoice\u202Etxt.exe", "system:Swap"};
  const model::SidebarStatus status(true, true, 372, health);
  content.headline_name = QString::fromStdString(status.headline_name);
  content.headline_level = QString::fromStdString(status.headline_level);
  content.headline = QString::fromStdString(status.headline);
  popup.setContent(content);
  EXPECT_EQ(headline->text(), QStringLiteral("invoice\uFFFDtxt.exe high +1"));
  if (const char* dir = std::getenv("ONDARA_TRAY_SHOTS")) {
    popup.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/tray-popup-reversed-name.png"));
  }
}

}  // namespace
}  // namespace ondara::ui
