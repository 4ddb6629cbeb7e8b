// The tray: its own link and polling on a fake daemon, the icon set only on change, the menu, the
// popup's keyboard use, and a desktop without a tray.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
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
                      {}, std::nullopt};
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
    EXPECT_EQ(section.preview()->darkBar()->image(), slot) << int(style);
    EXPECT_EQ(section.preview()->darkBar()->image().deviceIndependentSize(), QSizeF(22, 22));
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

}  // namespace
}  // namespace ondara::ui
