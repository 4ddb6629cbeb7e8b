#pragma once
// The running applications of the X11 desktop: a process counts as a regular application when it
// owns a top-level window that a user would close (a pid, this host, WM_DELETE_WINDOW, not a
// dialog of another window), and is asked to quit the way its close button would.
// Without a display, for native Wayland programs and for processes of other pid namespaces
// nothing is found, so nothing is offered.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ondara/model/advice/advice.hpp"

namespace ondara::core {

class X11AppRegistry final : public model::AppRegistry {
 public:
  // The display to use; by default $DISPLAY. The connection opens on first use.
  explicit X11AppRegistry(std::optional<std::string> display = std::nullopt);
  ~X11AppRegistry() override;
  X11AppRegistry(const X11AppRegistry&) = delete;
  X11AppRegistry& operator=(const X11AppRegistry&) = delete;

  bool is_regular_app(std::int32_t pid) override;
  // Sends WM_DELETE_WINDOW to each of the pid's windows (never _NET_CLOSE_WINDOW, which some
  // window managers carry out by killing the client). Accepted: sent and flushed.
  std::optional<bool> request_quit(std::int32_t pid) override;

  // The pid's qualifying top-level windows.
  std::vector<std::uint32_t> windows_of(std::int32_t pid);

 private:
  struct Connection;
  Connection* connection();

  std::optional<std::string> display_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace ondara::core
