#pragma once
// The menu of one process, wherever processes are listed: record a native sample, quit it or apply
// one of the daemon's actions after a confirmation, and reach its executable (show its folder,
// copy its path or SHA-256, open its file-reputation page). The items are derived from the client
// and the digest cache each time the menu is shown and again whenever either changes while it is
// open; confirmations and digest work open after the menu has closed and keep the values of the
// moment the item was chosen.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QMenu>

#include "ondara/model/inspector/process_menu.hpp"
#include "ondara/ui/inspector/process_actions.hpp"

namespace ondara::ui {

// The items of one process in a menu it does not own (a submenu of another menu, or the
// ProcessMenu itself). It lives as a child of that menu: the menu is filled again whenever it is
// about to show and whenever the client or the digests change while it is open.
class ProcessMenuFiller final : public QObject {
  Q_OBJECT

 public:
  ProcessMenuFiller(QMenu& menu, std::int32_t pid, std::optional<QString> fallbackName, ProcessActions actions,
                    QWidget* host);

  std::int32_t pid() const { return pid_; }
  const ProcessActions& actions() const { return actions_; }
  model::ProcessMenuState state() const;
  const std::vector<model::ProcessMenuItem>& items() const { return items_; }
  void rebuild();

 private:
  void choose(const model::ProcessMenuItem& item, const model::ProcessMenuState& state);

  QMenu& menu_;
  std::int32_t pid_;
  std::optional<QString> fallback_;
  ProcessActions actions_;
  QPointer<QWidget> host_;
  std::vector<model::ProcessMenuItem> items_;
};

class ProcessMenu final : public QMenu {
  Q_OBJECT

 public:
  // `host` parents the confirmations and failure boxes (the menu itself is gone by then).
  ProcessMenu(std::int32_t pid, std::optional<QString> fallbackName, ProcessActions actions,
              QWidget* host);

  // The state and the items as derived now.
  model::ProcessMenuState state() const { return filler_->state(); }
  const std::vector<model::ProcessMenuItem>& items() const { return filler_->items(); }
  // The QAction of the item with `title`, or null.
  QAction* actionTitled(const QString& title) const;

  // Derives the items again (also done on every change while the menu is open).
  void rebuild() { filler_->rebuild(); }

 private:
  ProcessMenuFiller* filler_;
};

// Fills an existing menu with the items of `pid` (an empty fallback name means none); a menu
// filled before for the same pid keeps its filler, another pid replaces it. Confirmations open
// over `host`.
void fillProcessMenu(QMenu& menu, std::int32_t pid, const QString& fallbackName, ProcessActions actions,
                     QWidget* host);
// The same over the app's client and shared digest cache; confirmations open over the window that
// holds the menu.
void fillAppProcessMenu(QMenu& menu, std::int32_t pid, const QString& fallbackName, core::DaemonClient& client);

// The process list's menu hook: opens a ProcessMenu for (pid, fallback name) at a global position;
// an empty fallback name means none. Same signature as ProcessMenuHook.
std::function<void(std::int32_t pid, const QString& fallbackName, const QPoint& globalPos)>
makeProcessMenuHook(ProcessActions actions, QWidget* host);
// The same over the app's client, the shared digest cache and the desktop's applications.
std::function<void(std::int32_t pid, const QString& fallbackName, const QPoint& globalPos)>
makeProcessMenuHook(core::DaemonClient& client, QWidget* host);

}  // namespace ondara::ui
