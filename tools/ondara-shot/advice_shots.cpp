/*
 * Builds widgets for the advice views from fixed sample data, one for each shot name.
 * make_advice_shot picks the data for a name, has why_slow or advice_card lay it out, and hands
 * back a ShellShot that owns the result. The why-slow shots differ only in which optional inputs
 * are set. The explained card runs the event loop until its answer is in, so a QApplication must
 * exist before a shot is made.
 */
#include "advice_shots.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QThread>
#include <QtWidgets/QFrame>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/advice/advice_model.hpp"
#include "ondara/testkit/fake_advice_model.hpp"
#include "ondara/ui/advice/ai_connect_view.hpp"
#include "ondara/ui/advice/explained_advice_view.hpp"
#include "ondara/ui/advice/why_slow_view.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/inspector_card.hpp"

namespace ondara::shots {
namespace {

// Keeps the widget alive: the reference from widget() is valid only as long as the shot.
class OwnedShot final : public ShellShot {
 public:
  explicit OwnedShot(std::unique_ptr<QWidget> w) : widget_(std::move(w)) {}
  QWidget& widget() override { return *widget_; }
  std::unique_ptr<QWidget> widget_;
};

class AIConnectShot final : public ShellShot {
 public:
  AIConnectShot() {
    // Fixed answers replace the probes, so the popup doesn't depend on the machine. They are set
    // before toggle opens it.
    button_.setProbes({[] { return QStringLiteral("/usr/lib/ondara/bin/ondac"); },
                       [](const QString&) { return false; }, [](const QString&) {}});
    button_.show();
    button_.toggle();
  }
  // The popup is reached through button_, so the shot must outlive its use.
  QWidget& widget() override { return *button_.popup(); }

 private:
  ui::AIConnectButton button_;
};

model::SecurityAgents::Group shot_scanner() {
  model::SecurityAgents::Group g;
  g.product = "Sentinel Endpoint";
  const char* names[] = {"sentineld", "sentinel-agent", "sentinel-scan"};
  for (int i = 0; i < 3; ++i) {
    model::ProcessSample s;
    s.pid = 400 + i;
    s.name = names[i];
    s.interval_secs = 1.0;
    // CPU and memory run in opposite directions: 3.1e8, 6.2e8 and 9.3e8 for CPU time, against
    // 180e6, 90e6 and 60e6 for memory. Disk reads fall as well, from 7.2e6 to 2.4e6.
    s.cpu_time_delta = std::uint64_t(3.1e8 * (i + 1));
    s.mem_resident = std::uint64_t(180e6 / (i + 1));
    s.disk_read_delta = std::uint64_t(2.4e6 * (3 - i));
    g.members.push_back(s);
  }
  return g;
}

model::ScanCorrelation shot_correlation() {
  model::ScanCorrelation c;
  c.scanner_cpu = {{1, 35}, {2, 142}, {3, 88}};
  c.suspects = {{"tracker-miner-fs-3", 0.8734, 12.3 * 1024 * 1024}, {"baloo_file", 0.62, 3.4 * 1024 * 1024}};
  c.note = "rising and falling together is not proof that one causes the other";
  return c;
}

std::unique_ptr<QWidget> why_slow(const std::optional<model::SecurityAgents::Group>& group,
                                  const std::optional<model::ScanCorrelation>& correlation,
                                  const std::optional<QString>& failure) {
  auto host = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(host.get());
  layout->setContentsMargins(12, 12, 12, 12);
  auto* view = new ui::WhySlowView;
  view->set(group, correlation, failure);
  // The layout makes host the parent of the view, which then deletes it; no separate owner is
  // needed for the plain new.
  layout->addWidget(view);
  layout->addStretch(1);
  // Measured after the view has its content, since the height hint depends on it.
  host->resize(420, host->sizeHint().height());
  return host;
}

model::ProcessSample shot_process() {
  model::ProcessSample s;
  s.name = "cc1plus";
  s.pid = 4242;
  s.start_time = 98765;
  return s;
}

const model::Advice::Text kShotAdvice{
    "It uses a lot of CPU. It is an ordinary process.",
    "Quit it if you do not need it now, or slow it down so the rest stays responsive.", false};

std::unique_ptr<QWidget> advice_card(std::shared_ptr<core::AdviceModel> model, bool explain) {
  auto host = std::make_unique<QWidget>();
  host->setAutoFillBackground(true);
  QPalette pal = host->palette();
  // The host fills itself with the Window colour, so the theme's background has to be put in that
  // role.
  pal.setColor(QPalette::Window, ui::AppTheme::background(pal));
  host->setPalette(pal);
  auto* layout = new QVBoxLayout(host.get());
  layout->setContentsMargins(12, 12, 12, 12);
  auto* card = new ui::InspectorCard(QStringLiteral("What to do"));
  auto* view = new ui::ExplainedAdviceView(std::move(model));
  // The digest: the arguments echoed back, standing in for `ondac why`.
  view->setOndacPath(QStringLiteral("/bin/echo"));
  view->set(shot_process(), kShotAdvice, QStringLiteral("/run/user/1000/ondara/ondacd.sock"));
  card->body()->addWidget(view);
  layout->addWidget(card);
  layout->addStretch(1);
  host->resize(380, 10);
  if (explain) {
    view->explain();
    // The answer arrives through the event loop, so events are processed here until the view stops
    // asking. After 20 seconds the card is used as it stands.
    QDeadlineTimer deadline(20'000);
    while (view->asking() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(1);
    }
  }
  // Sized last, because the explanation changes the height of wrapped text. heightForWidth gives
  // -1 when the layout has no such dependence, and the size hint is used then.
  host->resize(380, host->heightForWidth(380) > 0 ? host->heightForWidth(380) : host->sizeHint().height());
  return host;
}

}  // namespace

// Each name needs its branch in make_advice_shot, which returns null for one it doesn't know.
std::vector<std::string_view> advice_shot_names() {
  return {"why-slow-none", "why-slow-reading", "why-slow-failure", "why-slow-findings",
          "advice-linux",  "advice-explained", "agent-prompt"};
}

std::unique_ptr<ShellShot> make_advice_shot(std::string_view name) {
  if (name == "why-slow-none") return std::make_unique<OwnedShot>(why_slow(std::nullopt, std::nullopt, std::nullopt));
  if (name == "why-slow-reading") return std::make_unique<OwnedShot>(why_slow(shot_scanner(), std::nullopt, std::nullopt));
  if (name == "why-slow-failure") {
    return std::make_unique<OwnedShot>(
        why_slow(shot_scanner(), std::nullopt, QStringLiteral("Method not found: GetScanCorrelation")));
  }
  if (name == "why-slow-findings") return std::make_unique<OwnedShot>(why_slow(shot_scanner(), shot_correlation(), std::nullopt));
  if (name == "advice-linux") return std::make_unique<OwnedShot>(advice_card(std::make_shared<core::SystemAdviceModel>(), false));
  if (name == "advice-explained") {
    auto model = std::make_shared<testkit::FakeAdviceModel>();
    // Set before advice_card runs, since that asks the model before it returns.
    model->answer = {QStringLiteral("cc1plus is compiling one large source file; it has used about one core "
                                    "for the last hour, with steady memory."),
                     QStringLiteral("Nothing is needed: it ends when the file is compiled.")};
    return std::make_unique<OwnedShot>(advice_card(model, true));
  }
  if (name == "agent-prompt") return std::make_unique<AIConnectShot>();
  return nullptr;
}

}  // namespace ondara::shots
