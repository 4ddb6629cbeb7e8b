#pragma once
// What the main window makes a tab's view from: the tab's entry (its factory) and what the factory
// is given. The tab views name these without knowing the window.

#include <functional>
#include <optional>

#include <QtCore/QString>
#include <QtCore/QUuid>

class QWidget;

namespace ondara::core {
class DaemonClient;
}

namespace ondara::ui {

// A request to show the Connections tab filtered; every request has its own id.
struct ConnectionsFocus {
  QUuid id;
  std::optional<QString> process;
  std::optional<QString> host;
};

using OpenConnections = std::function<void(std::optional<QString> process, std::optional<QString> host)>;

// What a tab's view is made from, each time its tab becomes current.
struct TabContext {
  core::DaemonClient& client;
  std::optional<ConnectionsFocus> focus;
  OpenConnections openConnections;
};

struct TabEntry {
  std::function<QWidget*(const TabContext&)> make;
  // The view asks for its own data when it is shown: the window's tab fetch is then skipped on a
  // change to this tab.
  bool fetchesOnShow = false;
};

}  // namespace ondara::ui
