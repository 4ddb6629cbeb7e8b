/*
 * Draws the settings window or one of the menu-bar views into a PNG, from the command line to the
 * exit status. settings_shot_main fills a SettingsShotOptions, sets up a test home and a
 * QApplication, then hands the options to run_sheet_shot or run_settings_shot; both end in save.
 * The settings run talks through a DaemonClient to a scripted daemon fed from a fixture, or to a
 * given socket, and pumps the event loop until the answers or a deadline arrive. The menu-bar run
 * needs no daemon and can feed its sampler made-up readings. Within a run a single preference
 * store backs the sampler, the alert settings and the view.
 */
#include "settings_shots.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/network_identity.hpp"
#include "ondara/core/shell/preference_store.hpp"
#include "ondara/core/shell/shared_preferences.hpp"
#include "ondara/core/tray/menu_bar_sampler.hpp"
#include "ondara/testkit/appearance.hpp"
#include "ondara/testkit/environment.hpp"
#include "ondara/testkit/screenshot.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/testkit/url_recorder.hpp"
#include "ondara/ui/settings/alert_preferences.hpp"
#include "ondara/ui/settings/menu_bar_settings_view.hpp"
#include "ondara/ui/settings/settings_view.hpp"

namespace ondara::shots {
namespace {

// Filled by settings_shot_main, which also refuses options that do not go together; the run
// functions read it as const. An empty string means the option was not given.
struct SettingsShotOptions {
  std::string name;
  std::string out;
  double scale = 1.0;
  bool dark = false;
  std::string fixture;
  std::string socket;
  std::string requests;
  std::string settings;
  // Used for the settings window alone; the menu-bar views take their height from their content.
  // The parser keeps it within 200 to 4000.
  int height = 700;
  // The sheet: with live readings rather than none, and items turned Off (raw names, "mem").
  bool live = false;
  std::vector<std::string> off;
};

// Returns the exit status so that callers can write "return settings_usage()". An unreadable
// fixture also exits with 2, a file that cannot be written with 1.
int settings_usage() {
  std::fputs(
      "usage: ondara-shot settings|settings-end|settings-no-source -o FILE.png\n"
      "                   [--fixture F | --socket S] [--requests FILE]\n"
      "                   [--settings FILE.conf] [--height H] [--scale S] [--dark]\n"
      "       ondara-shot menubar-sheet|menubar-section -o FILE.png [--settings FILE.conf] [--live]\n"
      "                   [--off ITEM]... [--scale S] [--dark]\n",
      stderr);
  return 2;
}

// Tests done before the first round, so a condition that already holds costs no wait. A timeout is
// not reported: the caller goes on with whatever has arrived and must check again if it matters.
template <class F>
void pump_settings_until(F done, int ms) {
  const QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Both maps hold compact JSON text keyed by method name, the form ScriptedDaemon takes. The two
// network defaults match those run_settings_shot uses without a fixture; keep them the same so
// that a fixture with no "network" shows the same Local row.
struct SettingsFixture {
  std::map<std::string, std::string> results;
  std::map<std::string, std::string> errors;
  std::string interface_name = "eth0";
  std::string local_ip = "192.168.1.20";
};

// QJsonDocument can wrap only an array or an object. Another kind of value, say the number 5, goes
// through toObject, which yields an empty object, and comes out as {}.
QByteArray compact(const QJsonValue& v) {
  return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                     : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

// A fixture by name (app/testkit/fixtures/NAME.json) or by path: "results" and "errors" by method,
// and the "network" the Local row shows.
std::optional<SettingsFixture> load_settings_fixture(const std::string& name_or_path) {
  QString path = QString::fromStdString(name_or_path);
  // An existing path wins over a fixture name. With no file called "usage" in the working
  // directory, "usage" becomes ONDARA_FIXTURES_DIR/usage.json.
  if (!QFileInfo::exists(path)) path = QStringLiteral(ONDARA_FIXTURES_DIR "/") + path + QStringLiteral(".json");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
  // Broken JSON, a top-level array and an empty object all end up as an empty root, so they fail
  // in the same way as a file that cannot be opened.
  if (root.isEmpty()) return std::nullopt;
  SettingsFixture f;
  const QJsonObject results = root.value(QStringLiteral("results")).toObject();
  for (auto it = results.begin(); it != results.end(); ++it) f.results[it.key().toStdString()] = compact(it.value()).toStdString();
  const QJsonObject errors = root.value(QStringLiteral("errors")).toObject();
  for (auto it = errors.begin(); it != errors.end(); ++it) f.errors[it.key().toStdString()] = compact(it.value()).toStdString();
  const QJsonObject network = root.value(QStringLiteral("network")).toObject();
  if (network.contains(QStringLiteral("interface"))) f.interface_name = network.value(QStringLiteral("interface")).toString().toStdString();
  if (network.contains(QStringLiteral("local_ip"))) f.local_ip = network.value(QStringLiteral("local_ip")).toString().toStdString();
  return f;
}

// Shared ownership, because several closures in run_settings_shot capture the store alongside the
// local pointer.
std::shared_ptr<core::PreferenceStore> preferences_for(const SettingsShotOptions& o) {
  if (o.settings.empty()) return std::make_shared<core::MemoryPreferenceStore>();
  return std::make_shared<core::SettingsFileStore>(QString::fromStdString(o.settings));
}

// Gives the exit status of the run. The size printed is the widget's size times the scale: 560 by
// 700 at scale 2 reads 1120x1400.
int save(QWidget& shot, const SettingsShotOptions& o) {
  if (!testkit::save_png(shot, QString::fromStdString(o.out), o.scale)) {
    std::fprintf(stderr, "ondara-shot: cannot write %s\n", o.out.c_str());
    return 1;
  }
  std::printf("%s: %s, %.0fx%.0f pixels\n", o.out.c_str(), o.name.c_str(), shot.width() * o.scale,
              shot.height() * o.scale);
  return 0;
}

// Readings and visibility go into the sampler before a view is built on it, so the view starts
// from the final state.
int run_sheet_shot(const SettingsShotOptions& o) {
  auto store = preferences_for(o);
  core::MenuBarSampler sampler(core::MenuBarSampler::fromStore(store, core::SignalBus()));
  if (o.live) {
    // A busy moment: 3.7 of 10 cores, memory under pressure, a disk filling up.
    model::MenuBarInputs in;
    in.current = true;
    // The same load as the 3.7 of 10 cores below, as a percentage. The two are set separately, so
    // change them together.
    in.busy_pct = 37;
    model::SystemState system;
    system.cpu = model::MachineLoad{1, 10, 3.7, {0.5, 0.2, 0.37}};
    // The ull suffix makes the shift 64 bits wide; 16 << 30 does not fit an int. With 5 of 16 GiB
    // available, 11 are in use, about 69 %.
    system.total_ram = 16ull << 30;
    system.available_ram = 5ull << 30;
    // 61 of 512 GiB free leaves 451 used, about 88 %.
    system.disk_total = 512ull << 30;
    system.disk_free = 61ull << 30;
    in.system = system;
    in.io_rate = 42.0e6;
    in.no_battery = true;
    sampler.sample(in);
  }
  if (!o.off.empty()) {
    // Works on a copy and sets it back once, after all the names are applied. A name that equals
    // no item's raw name changes nothing, and a repeated one has no further effect.
    model::MenuBarConfig config = sampler.config();
    for (const auto& name : o.off) {
      for (const auto item : model::menu_bar::kItems) {
        if (model::menu_bar::raw(item) == name) config.show[item] = model::MenuBarVisibility::Off;
      }
    }
    sampler.setConfig(config);
  }
  std::unique_ptr<QWidget> shot;
  if (o.name == "menubar-section") {
    shot = std::make_unique<ui::MenuBarSettingsView>(sampler);
    shot->resize(520, shot->sizeHint().height());
  } else {
    shot = std::make_unique<ui::MenuBarCustomizeView>(sampler);
    shot->adjustSize();
  }
  shot->show();
  QCoreApplication::processEvents();
  // Only the customize sheet is refreshed here; for the section the cast gives null. The events
  // before it let the shown widget lay itself out, those after it deliver what the refresh queued.
  if (auto* sheet = dynamic_cast<ui::MenuBarCustomizeView*>(shot.get())) sheet->refresh();
  QCoreApplication::processEvents();
  return save(*shot, o);
}

// The order of the locals matters. The hooks hold plain pointers to alerts, network, sampler and
// the store, so those are declared before the view and outlive it; the scripted daemon likewise
// outlives the client.
int run_settings_shot(const SettingsShotOptions& o) {
  std::optional<SettingsFixture> fixture;
  if (!o.fixture.empty()) {
    fixture = load_settings_fixture(o.fixture);
    if (!fixture) {
      std::fprintf(stderr, "ondara-shot: cannot read the fixture %s\n", o.fixture.c_str());
      return 2;
    }
  }
  std::unique_ptr<testkit::ScriptedDaemon> daemon;
  core::DaemonClient client;
  std::vector<std::string> lines;
  // Set before connect, so that the first request is recorded too.
  client.onRequestLine = [&lines](std::string_view line) { lines.emplace_back(line); };
  if (fixture) {
    daemon = std::make_unique<testkit::ScriptedDaemon>(fixture->results);
    daemon->setErrors(fixture->errors);
    client.setSocketPath(daemon->socketPath());
  } else if (!o.socket.empty()) {
    client.setSocketPath(QString::fromStdString(o.socket));
  }

  // Nothing outside this machine is asked: the public lookup answers nothing, links are recorded.
  auto store = preferences_for(o);
  testkit::UrlRecorder urls;
  core::NetworkIdentity::Options n;
  const std::string interface_name = fixture ? fixture->interface_name : "eth0";
  const std::string local_ip = fixture ? fixture->local_ip : "192.168.1.20";
  n.primary = [interface_name, local_ip] { return core::PrimaryAddress{interface_name, local_ip, std::nullopt}; };
  n.lookupEnabled = [] { return false; };
  // Drops the callback without calling it. The Cancel returned does nothing but can still be
  // called.
  n.fetchPublicIp = [](model::IPFamily, std::function<void(core::PublicIpResult)>) -> core::Cancel { return [] {}; };
  // settings-no-source: the lookup on, over the fixture's settings, which name no source.
  core::PublicIpLookup lookup;
  const bool no_source = o.name == "settings-no-source";
  if (no_source) {
    n.lookupEnabled = [] { return true; };
    n.fetchPublicIp = [&lookup, store](model::IPFamily family, std::function<void(core::PublicIpResult)> done) {
      // The returned Cancel shares ownership of the handle, which keeps it alive after this call
      // returns. The tiers are worked out from the store at each request.
      auto handle = std::make_shared<core::PublicIpLookup::Handle>(
          lookup.ask(family, lookup.tiers(core::PublicIpLookup::read_settings(*store)), std::move(done)));
      return core::Cancel([handle] { handle->cancel(); });
    };
  }
  // Delayed work handed to this hook is dropped, so no timer changes the picture between the
  // explicit refresh calls.
  n.schedule = [](std::chrono::milliseconds, std::function<void()>) -> core::Cancel { return [] {}; };
  core::NetworkIdentity network(std::move(n));
  network.refresh(false);
  core::MenuBarSampler sampler(core::MenuBarSampler::fromStore(store, core::SignalBus()));
  ui::AlertPreferences::Store alert_store;
  alert_store.readBool = [store](const QString& k) -> std::optional<bool> {
    const QVariant v = store->value(k);
    // The type is checked first because toBool would turn a missing key into false and a text into
    // a bool. Anything not held as a bool counts as not set.
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
  };
  alert_store.readString = [store](const QString& k) -> std::optional<QString> {
    const QVariant v = store->value(k);
    // Same rule for text: toString would turn a number into a string and a missing key into an
    // empty one.
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
  };
  alert_store.writeBool = [store](const QString& k, bool v) { store->setValue(k, v); };
  alert_store.postChanged = [] {};
  alert_store.observe = [](std::function<void()>) -> std::shared_ptr<QObject> { return nullptr; };
  ui::AlertPreferences alerts(alert_store);

  ui::SettingsView::Hooks hooks;
  hooks.alerts = &alerts;
  hooks.network = &network;
  hooks.sampler = &sampler;
  hooks.preferences = store.get();
  hooks.postPreferences = [] {};
  hooks.observePreferences = [](std::function<void()>) -> core::ObserverToken { return nullptr; };
  // Does nothing, so the run adds no login item.
  hooks.setLoginItem = [](bool) {};
  hooks.authorize = [] {};
  hooks.authorizeAvailable = [] { return false; };  // pictures do not depend on this machine

  client.connect();
  client.fetchStatus();
  ui::SettingsView view(client, hooks);
  view.resize(560, o.height);
  view.show();
  // Each of the three settings answers counts as settled by a value or by a recorded failure, so a
  // fixture that answers GetBuildWarning with an error does not use up the five seconds. The
  // version has no such alternative, but a client that is not connected ends the wait at once.
  pump_settings_until(
      [&] {
        const auto& f = client.failures();
        const bool detail = client.networkDetail() || f.contains(QStringLiteral("GetNetworkDetail"));
        const bool builds = client.buildWarningSettings() || f.contains(QStringLiteral("GetBuildWarning"));
        const bool actions = client.remedySettings() || f.contains(QStringLiteral("GetActionSettings"));
        return (detail && builds && actions && client.daemonVersion()) || !client.isConnected();
      },
      5000);
  sampler.sample(client, client.health());
  if (no_source) {
    // The forced refresh runs the lookup hook above; the wait is for the problem it reports. If
    // none comes in five seconds the picture is taken anyway.
    network.refresh(true);
    pump_settings_until([&] { return network.lookupProblem().has_value(); }, 5000);
  }
  QCoreApplication::processEvents();
  view.refresh();
  QCoreApplication::processEvents();
  if (o.name == "settings-end") {
    // The scroll range is known only once the form is laid out. A maximum read too early would
    // stop short of the end, so several rounds of events run first.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    // Compares the form's height with the bottom of its lowest direct child, which shows spare
    // space or a cut row at the end. The bottom reads -1 when the form has no children.
    if (std::getenv("ONDARA_SHOT_DEBUG")) {
      QWidget* last = nullptr;
      for (auto* w : view.form()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!last || w->geometry().bottom() > last->geometry().bottom()) last = w;
      }
      std::fprintf(stderr, "form %dx%d, last child bottom %d (%s), viewport %d\n", view.form()->width(),
                   view.form()->height(), last ? last->geometry().bottom() : -1,
                   last ? last->metaObject()->className() : "", view.scrollArea()->viewport()->height());
    }
  }
  // Failures are printed but leave the exit status alone, since a fixture may contain errors on
  // purpose.
  for (auto it = client.failures().begin(); it != client.failures().end(); ++it) {
    std::fprintf(stderr, "ondara-shot: %s: %s\n", qPrintable(it.key()), qPrintable(it.value()));
  }
  if (client.lastError()) std::fprintf(stderr, "ondara-shot: %s\n", qPrintable(*client.lastError()));
  const int status = save(view, o);
  // Written after the picture, so a failure here returns 1 although the PNG may already exist. The
  // file is created even when no request was sent; otherwise it has one request per line in
  // sending order.
  if (!o.requests.empty()) {
    QFile file(QString::fromStdString(o.requests));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      std::fprintf(stderr, "ondara-shot: cannot write %s\n", o.requests.c_str());
      return 1;
    }
    for (const auto& line : lines) file.write(QByteArray::fromStdString(line) + '\n');
  }
  return status;
}

}  // namespace

// The parser below uses this to recognise the shot's name. A new shot also needs its place in the
// menubar test and the usage text.
bool is_settings_shot(std::string_view name) {
  return name == "settings" || name == "settings-end" || name == "settings-no-source" || name == "menubar-sheet" ||
         name == "menubar-section";
}

int settings_shot_main(int argc, char** argv) {
  SettingsShotOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Keeps ++i inside argv. A trailing "-o" matches no branch, is no shot name either, and so
    // ends in the usage text.
    const bool has_value = i + 1 < argc;
    if ((arg == "-o" || arg == "--output") && has_value) {
      o.out = argv[++i];
    } else if (arg == "--dark") {
      o.dark = true;
    } else if (arg == "--scale" && has_value) {
      char* end = nullptr;
      o.scale = std::strtod(argv[++i], &end);
      // The end pointer refuses trailing text such as "2x". The range is written as a negation so
      // that NaN, for which both comparisons are false, is refused as well.
      if (*end != '\0' || !(o.scale > 0 && o.scale <= 8)) return settings_usage();
    } else if (arg == "--fixture" && has_value) {
      o.fixture = argv[++i];
    } else if (arg == "--socket" && has_value) {
      o.socket = argv[++i];
    } else if (arg == "--requests" && has_value) {
      o.requests = argv[++i];
    } else if (arg == "--settings" && has_value) {
      o.settings = argv[++i];
    } else if (arg == "--live") {
      o.live = true;
    } else if (arg == "--off" && has_value) {
      o.off.emplace_back(argv[++i]);
    } else if (arg == "--height" && has_value) {
      char* end = nullptr;
      const long h = std::strtol(argv[++i], &end, 10);
      // An empty text parses as 0 and a number too large for long is clamped to its limit, so both
      // fall outside the range. The cast to int below therefore cannot lose digits.
      if (*end != '\0' || h < 200 || h > 4000) return settings_usage();
      o.height = int(h);
    } else if (o.name.empty() && is_settings_shot(arg)) {
      o.name = arg;
    } else {
      return settings_usage();
    }
  }
  if (o.name.empty() || o.out.empty() || (!o.fixture.empty() && !o.socket.empty())) return settings_usage();
  const bool menubar = o.name == "menubar-sheet" || o.name == "menubar-section";
  // --live and --off act on the sampler of the menu-bar run; the daemon options checked next
  // belong to the settings run. Mixing them is a usage error rather than being ignored.
  if (!menubar && (o.live || !o.off.empty())) return settings_usage();
  if (menubar && (!o.fixture.empty() || !o.socket.empty() || !o.requests.empty())) {
    return settings_usage();
  }

  // Never the user's own settings or autostart folder.
  const std::string home = testkit::prepare_test_environment();
  // Kept outside the block so that the QApplication is destroyed before the test home is removed,
  // while the status survives.
  int status = 0;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ondara"));
    QApplication::setApplicationVersion(QStringLiteral(ONDARA_VERSION));
    testkit::use_appearance(o.dark);
    status = menubar ? run_sheet_shot(o) : run_settings_shot(o);
  }
  testkit::remove_test_home(home);
  return status;
}

}  // namespace ondara::shots
