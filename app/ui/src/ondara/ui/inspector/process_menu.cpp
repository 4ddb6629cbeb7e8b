/*
 * Fills a menu with what can be done to one process and carries out the item that is chosen.
 * rebuild() takes a snapshot with state(), has the model turn it into items and makes the menu's
 * actions from them; each action hands its item and that same snapshot to choose(). From there the
 * folder and path items act at once, digest work goes to the hash cache, and windows wait for the
 * next turn of the event loop. The functions at the end attach a filler to a menu owned elsewhere,
 * or open a ProcessMenu at a point on the screen.
 */
#include "ondara/ui/inspector/process_menu.hpp"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include "ondara/core/inspector/executable_hashes.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/advice/advice.hpp"
#include "ondara/model/inspector/action_outcome.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/ui/inspector/sample_report_window.hpp"

namespace ondara::ui {
namespace {

QString menu_text(const std::string& utf8) {
  // Outside text on a menu item: no control characters, and "&" is not a mnemonic.
  return QString::fromStdString(model::shown_text(utf8))
      .replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

ProcessMenuFiller::ProcessMenuFiller(QMenu& menu, std::int32_t pid, std::optional<QString> fallbackName,
                                     ProcessActions actions, QWidget* host)
    : QObject(&menu),
      menu_(menu),
      pid_(pid),
      fallback_(std::move(fallbackName)),
      actions_(actions.withDefaults()),
      host_(host) {
  setObjectName(QStringLiteral("processMenuFiller"));
  // A closed menu is left alone: aboutToShow fills it again before it is seen. The client and the
  // digest cache may each be null, and then there is nothing to follow.
  auto rebuild_if_open = [this] {
    if (menu_.isVisible()) rebuild();
  };
  if (actions_.client != nullptr)
    connect(actions_.client, &core::DaemonClient::changed, this, rebuild_if_open);
  if (actions_.hashes != nullptr) {
    connect(actions_.hashes, &core::ExecutableHashes::changed, this, rebuild_if_open);
  }
  connect(&menu, &QMenu::aboutToShow, this, &ProcessMenuFiller::rebuild);
  // Filling once here gives items() and the menu's actions their content before the first show.
  rebuild();
}

ProcessMenu::ProcessMenu(std::int32_t pid, std::optional<QString> fallbackName,
                         ProcessActions actions, QWidget* host)
    : QMenu(host), filler_(nullptr) {
  setObjectName(QStringLiteral("processMenu"));
  // The filler makes itself a child of this menu, so it is destroyed with the menu and filler_
  // needs no delete.
  filler_ = new ProcessMenuFiller(*this, pid, std::move(fallbackName), std::move(actions), host);
}

// Reads the client and the digest cache as they are now and changes nothing. When the pid is not
// among the client's top processes, `live` stays empty and all that depends on a row (advice,
// quit, actions, refusal, executable) keeps its default; the name then has only the pid and the
// fallback to come from.
model::ProcessMenuState ProcessMenuFiller::state() const {
  model::ProcessMenuState s;
  const auto* client = actions_.client;
  if (client != nullptr) {
    for (const auto& row : client->topProcesses()) {
      if (row.sample.pid == pid_) {
        s.live = row;
        break;
      }
    }
  }
  std::optional<std::string> fallback;
  if (fallback_) fallback = fallback_->toStdString();
  s.name = model::shown_text(model::process_menu_name(pid_, s.live, fallback));
  // The order of the tests matters: the settings are optional and are dereferenced only once the
  // client and the settings are known to exist.
  s.may_act = client != nullptr && client->remedySettings() && client->remedySettings()->may_act();
  if (client != nullptr && model::untrusted(client->remedySettings())) {
    s.untrusted = untrustedMenuItem().toStdString();
  }
  if (s.live) {
    // No managed-policy evidence exists on this system: the advice sees none.
    const auto advice = model::Advice::for_process(*s.live);
    s.can_quit =
        actions_.apps != nullptr && model::RemedyOffer::can_quit(pid_, advice, *actions_.apps);
    s.actions = model::RemedyOffer::actions(
        *s.live, advice, client != nullptr ? client->remedySettings() : std::nullopt);
    if (client != nullptr) {
      // No refusal is stored as an empty text.
      s.refused = model::RemedyOffer::refusal(s.live->sample, client->callerUid(), client->loginUidMin())
                      .value_or(std::string());
    }
    if (const auto path = model::executable_path(s.live)) {
      const QString qpath = QString::fromStdString(*path);
      // The executable is asked about for this run of the process, pid plus start time, because
      // the system can give the same pid to a later process.
      s.readable = core::ExecutableHashes::readable(
          {qpath, core::ExecutableHashes::Run{pid_, s.live->sample.start_time}});
      s.computing = actions_.hashes != nullptr && actions_.hashes->isComputing(qpath);
    }
  }
  return s;
}

QAction* ProcessMenu::actionTitled(const QString& title) const {
  for (auto* a : actions()) {
    if (a->text() == title) return a;
  }
  return nullptr;
}

// Replaces the whole content of the menu. QMenu::clear() deletes the actions the menu owns, and
// their connections go with them, so a QAction pointer obtained earlier must not be kept across a
// rebuild.
void ProcessMenuFiller::rebuild() {
  const auto s = state();
  items_ = model::process_menu_items(s);
  menu_.clear();
  for (const auto& item : items_) {
    if (item.kind == model::ProcessMenuItem::Kind::Divider) {
      menu_.addSeparator();
      continue;
    }
    // The titles hold the process name: plain text, "&" doubled so it shows as written.
    QAction* action = menu_.addAction(menu_text(item.title));
    action->setEnabled(item.enabled);
    // The item and the state are captured by value, so the choice works on what the menu showed
    // when it was filled, even if items_ has been replaced since. With `this` as context, the
    // connection ends when the filler is deleted.
    connect(action, &QAction::triggered, this, [this, item, s] { choose(item, s); });
  }
}

// Copies all it needs into locals first, since the menu may be deleted on closing and this filler
// with it, before the deferred work or a digest arrives. For that reason the lambdas below capture
// these copies and not `this`.
void ProcessMenuFiller::choose(const model::ProcessMenuItem& item, const model::ProcessMenuState& s) {
  using Kind = model::ProcessMenuItem::Kind;
  const ProcessActions acts = actions_;
  const std::int32_t pid = pid_;
  const QString name = QString::fromStdString(s.name);
  const auto path = model::executable_path(s.live);
  const QString qpath = path ? QString::fromStdString(*path) : QString();
  const std::optional<model::ProcessSample> sample =
      s.live ? std::optional<model::ProcessSample>(s.live->sample) : std::nullopt;
  QPointer<QWidget> host = host_;
  // Everything that opens a window waits until the menu has closed.
  auto later = [host](std::function<void()> work) {
    // A zero timer runs its work when control is back in the event loop. With the host as context,
    // the work is dropped if the host is destroyed first; without a host the application object
    // takes its place.
    QTimer::singleShot(0, host ? static_cast<QObject*>(host.data()) : QCoreApplication::instance(),
                       std::move(work));
  };
  // Asks for the digest of this run's executable and passes it to `then` only on success; a
  // failure shows a box instead, which for /usr/bin/foo is titled "No SHA-256 for foo". Nothing
  // happens without a digest cache or a live row.
  auto with_digest = [acts, host, qpath, pid, sample](std::function<void(const QString&)> then) {
    if (acts.hashes == nullptr || !sample) return;
    QObject* context = host ? static_cast<QObject*>(host.data()) : acts.hashes;
    acts.hashes->sha256({qpath, core::ExecutableHashes::Run{pid, sample->start_time}}, context,
                        [host, qpath, then](const core::ExecutableHashes::Outcome& o) {
                          if (o.sha256) {
                            then(*o.sha256);
                            return;
                          }
                          showProcessActionFailure(
                              host, QStringLiteral("No SHA-256 for ") + QFileInfo(qpath).fileName(),
                              o.error);
                        });
  };
  switch (item.kind) {
    case Kind::Sample:
      later([acts, host, pid, name] {
        SampleReportWindow::showSample(
            pid, name, acts.client != nullptr ? acts.client->socketPath() : QString(), acts, host.data());
      });
      break;
    case Kind::Quit:
      later([acts, host, pid, name, sample] {
        // The host may have gone since the item was chosen, and a process that was not live has no
        // start time to identify it; either way nothing is asked and nothing is quit.
        if (!host || !sample) return;
        confirmProcessAction(host, model::confirm_texts(std::nullopt, name.toStdString()),
                             [acts, pid, name, start = sample->start_time] {
                               quitConfirmed(acts, pid, start, name);
                             });
      });
      break;
    case Kind::Action:
      later([acts, host, name, sample, action = *item.action] {
        if (!host || !sample) return;
        confirmProcessAction(host, model::confirm_texts(action, name.toStdString()),
                             [acts, action, sample] {
                               if (acts.client == nullptr) return;
                               // Actions aimed at a process are sent with the sample from the
                               // snapshot, the others with no process at all.
                               if (model::targets_process(action)) {
                                 acts.client->apply(action, *sample);
                               } else {
                                 acts.client->apply(action);
                               }
                             });
      });
      break;
    case Kind::Reveal:
      // Opens the folder that holds the executable: /usr/bin for /usr/bin/foo.
      acts.openUrl(QUrl::fromLocalFile(QFileInfo(qpath).absolutePath()));
      break;
    case Kind::CopyPath:
      QGuiApplication::clipboard()->setText(qpath);
      break;
    case Kind::CopySha:
      with_digest([](const QString& digest) { QGuiApplication::clipboard()->setText(digest); });
      break;
    case Kind::CheckReputation:
      with_digest([acts](const QString& digest) {
        acts.openUrl(core::ExecutableHashes::virusTotalUrl(digest));
      });
      break;
    case Kind::ComputingSha:
    case Kind::Divider:
    case Kind::Note:
      break;
  }
}

void fillProcessMenu(QMenu& menu, std::int32_t pid, const QString& fallbackName, ProcessActions actions,
                     QWidget* host) {
  // Only a direct child counts, so the filler of a submenu is not mistaken for this menu's own.
  // For the same pid the existing filler keeps the fallback name, actions and host it was made
  // with; the ones passed now are not used.
  auto* filler = menu.findChild<ProcessMenuFiller*>(QString(), Qt::FindDirectChildrenOnly);
  if (filler != nullptr && filler->pid() == pid) {
    filler->rebuild();
    return;
  }
  // The old filler has to go first: while it lived, it would still answer aboutToShow and fill the
  // menu for its own pid. Deleting null does nothing, which covers a menu filled for the first
  // time.
  delete filler;
  std::optional<QString> fallback;
  if (!fallbackName.isEmpty()) fallback = fallbackName;
  // Not a leak: the constructor makes the menu its owner.
  new ProcessMenuFiller(menu, pid, std::move(fallback), std::move(actions), host);
}

void fillAppProcessMenu(QMenu& menu, std::int32_t pid, const QString& fallbackName, core::DaemonClient& client) {
  // A menu is a window of its own: the boxes go over the window of the first widget that is not a menu.
  QWidget* holder = menu.parentWidget();
  while (holder != nullptr && qobject_cast<QMenu*>(holder) != nullptr) holder = holder->parentWidget();
  fillProcessMenu(menu, pid, fallbackName, ProcessActions::forApp(client),
                  holder != nullptr ? holder->window() : nullptr);
}

std::function<void(std::int32_t, const QString&, const QPoint&)> makeProcessMenuHook(
    ProcessActions actions, QWidget* host) {
  // The hook can outlive the host. It then does nothing, as the menu would have no parent and its
  // confirmations no window.
  QPointer<QWidget> guard(host);
  return [actions, guard](std::int32_t pid, const QString& fallbackName, const QPoint& globalPos) {
    if (!guard) return;
    std::optional<QString> fallback;
    if (!fallbackName.isEmpty()) fallback = fallbackName;
    auto* menu = new ProcessMenu(pid, fallback, actions, guard);
    // popup() returns at once, so the menu lives on the heap and deletes itself on closing;
    // otherwise each one opened would stay as a child of the host until the host is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
  };
}

std::function<void(std::int32_t, const QString&, const QPoint&)> makeProcessMenuHook(
    core::DaemonClient& client, QWidget* host) {
  return makeProcessMenuHook(ProcessActions::forApp(client), host);
}

}  // namespace ondara::ui
