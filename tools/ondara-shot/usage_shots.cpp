/*
 * Builds the usage tab in one of five states, and a class chart on its own, ready to be drawn.
 * kUsageKinds maps names to states; the chart has a name outside that table. UsageShot serves the
 * answers in usage.json through a scripted daemon, holds the client's clock at the fixture's
 * moment, then connects and opens the view. Steps that wait on the daemon pump the event loop with
 * a time limit, so the constructor returns with whatever has arrived by then. The chart needs no
 * daemon: its classes are filled in by hand.
 */
#include "usage_shots.hpp"

#include <map>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/host_namer.hpp"
#include "ondara/ui/usage/class_breakdown_chart_view.hpp"
#include "ondara/ui/usage/usage_tab_view.hpp"

namespace ondara::shots {
namespace {

enum class UsageKind { List, Session, App, Search, Empty };

struct UsageShotKind {
  std::string_view name;
  UsageKind kind;
};

constexpr UsageShotKind kUsageKinds[] = {
    {"usage", UsageKind::List},          {"usage-session", UsageKind::Session}, {"usage-app", UsageKind::App},
    {"usage-search", UsageKind::Search}, {"usage-empty", UsageKind::Empty},
};

// The fixture's answers by method, as JSON texts, and its moment.
std::map<std::string, std::string> usage_results(double* now) {
  std::map<std::string, std::string> out;
  QFile file(QStringLiteral(ONDARA_FIXTURES_DIR "/usage.json"));
  // A file that cannot be opened gives an empty map and leaves the caller's moment as it was.
  if (!file.open(QIODevice::ReadOnly)) return out;
  const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
  *now = root.value(QStringLiteral("now")).toDouble();
  const QJsonObject results = root.value(QStringLiteral("results")).toObject();
  for (auto it = results.begin(); it != results.end(); ++it) {
    // Only arrays and objects can be wrapped in a document; another kind of value would come out
    // as {}.
    const QJsonValue v = it.value();
    const QByteArray text = v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                        : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    out[it.key().toStdString()] = text.toStdString();
  }
  return out;
}

// Returns in the same way whether the condition came true or the time ran out, so code after it
// must cope with missing data.
template <class F>
void pump_usage_until(F done, int ms = 5000) {
  const QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class UsageShot final : public ShellShot {
 public:
  explicit UsageShot(UsageKind kind) {
    double now = 0;
    auto results = usage_results(&now);
    // Replaces four answers and keeps the fixture's others and its moment. The session answer
    // stays a full object with an empty list, because the wait below needs a session usage to
    // arrive.
    if (kind == UsageKind::Empty) {
      results["GetTopConsumers"] = "[]";
      results["GetClassBreakdown"] = "[]";
      results["GetHostTraffic"] = "[]";
      results["GetSessionUsage"] = R"({"since":0,"until":0,"sessions":[]})";
    }
    // Created here rather than in the initializer list because its answers are only now complete.
    daemon_ = std::make_unique<testkit::ScriptedDaemon>(results);
    client_.setSocketPath(daemon_->socketPath());
    // The fixture's hour, whatever the time of the shot.
    client_.setWallClock([now] { return now; });
    client_.connect();
    pump_usage_until([&] { return client_.isConnected(); });

    ui::UsageTabView::Hooks hooks;
    hooks.hostNamer = [] { return new ui::AddressOnlyNamer; };
    view_ = std::make_unique<ui::UsageTabView>(client_, [](std::optional<QString>, std::optional<QString>) {}, hooks);
    view_->resize(1100, kind == UsageKind::List ? 860 : kind == UsageKind::App ? 1240 : 720);
    view_->show();
    // Both tests are needed: the pending count can be zero before anything is asked, and the
    // sessions can arrive while other answers are still on their way.
    pump_usage_until([&] { return client_.sessionUsage().has_value() && client_.pendingCount() == 0; });

    const auto& usage = client_.sessionUsage();
    switch (kind) {
      case UsageKind::Session:
        // With no sessions nothing is selected, and the plain list is drawn.
        if (usage && !usage->sessions.empty()) {
          view_->select(ui::UsageSelection{ui::UsageSelection::Kind::Session, usage->sessions.front().id()});
        }
        break;
      case UsageKind::App:
        // The name must be one the fixture has answers for, or the waits below run to their
        // limits.
        view_->select(ui::UsageSelection{ui::UsageSelection::Kind::App, "ffmpeg"});
        // The pinned view brings the live row (the shell's gate sends the view in the app); the
        // inspector asks for the history and the traffic.
        client_.sendProcessView();
        pump_usage_until([&] { return !client_.topProcesses().empty(); });
        // Same pair of tests as for the sessions: history present, and no answer outstanding.
        pump_usage_until([&] { return !client_.processHistory().empty() && client_.pendingCount() == 0; });
        // The condition is never true, so this runs events for the full 300 ms.
        pump_usage_until([] { return false; }, 300);
        break;
      // A text meant to match nothing, for the view of a search without results.
      case UsageKind::Search: view_->setSearchText(QStringLiteral("no such app")); break;
      default: break;
    }
    view_->refresh();
    QCoreApplication::processEvents();
  }

  QWidget& widget() override { return *view_; }

 private:
  // Destroyed from the bottom up: the view first, as it uses the client, then the client, then the
  // daemon it talks to.
  std::unique_ptr<testkit::ScriptedDaemon> daemon_;
  core::DaemonClient client_;
  std::unique_ptr<ui::UsageTabView> view_;
};

// The class chart alone where energy is measured.
class ClassChartShot final : public ShellShot {
 public:
  ClassChartShot() {
    frame_ = std::make_unique<QWidget>();
    // A bare widget stands in for the window, so it has to paint the theme's background itself.
    frame_->setAutoFillBackground(true);
    QPalette back = frame_->palette();
    back.setColor(QPalette::Window, ui::AppTheme::background(back));
    frame_->setPalette(back);
    // The frame owns the layout, and addWidget makes the chart the frame's child, so both are
    // freed with frame_.
    auto* layout = new QVBoxLayout(frame_.get());
    layout->setContentsMargins(16, 16, 16, 16);
    auto* chart = new ui::ClassBreakdownChartView(true);
    model::ClassBreakdown foreground, background, idle;
    foreground.class_label = "foreground";
    foreground.process_count = 6;
    foreground.energy_watts = 3.0;
    background.class_label = "background task";
    background.process_count = 11;
    background.energy_watts = 1.0;
    idle.class_label = "idle";
    idle.process_count = 3;
    // Passed out of energy order, at 1.0, unset and 3.0 watts, so the order in the picture is the
    // chart's own doing. Foreground holds 75 % of the 4 watts and background 25 %; idle has
    // processes but no energy figure.
    chart->set({background, idle, foreground});
    layout->addWidget(chart);
    layout->addStretch(1);
    frame_->resize(560, 210);
    frame_->show();
    QCoreApplication::processEvents();
  }
  QWidget& widget() override { return *frame_; }

 private:
  std::unique_ptr<QWidget> frame_;
};

}  // namespace

std::vector<std::string_view> usage_shot_names() {
  std::vector<std::string_view> out;
  for (const auto& k : kUsageKinds) out.push_back(k.name);
  // Not in kUsageKinds, as it has no usage state; make_usage_shot tests for the same text, so
  // change both together.
  out.push_back("class-chart-measured");
  return out;
}

std::unique_ptr<ShellShot> make_usage_shot(std::string_view name) {
  if (name == "class-chart-measured") return std::make_unique<ClassChartShot>();
  for (const auto& k : kUsageKinds) {
    if (k.name == name) return std::make_unique<UsageShot>(k.kind);
  }
  return nullptr;
}

}  // namespace ondara::shots
