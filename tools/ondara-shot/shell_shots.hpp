#pragma once
// The shell's windows over a scripted daemon and a fixed machine: 40 processes with a critical
// cc1plus, 8 cores, no battery, an unprivileged daemon (unless the shot says otherwise).

#include <memory>
#include <string_view>
#include <vector>

class QWidget;

namespace ondara::shots {

class ShellShot {
 public:
  virtual ~ShellShot() = default;
  virtual QWidget& widget() = 0;
};

std::vector<std::string_view> shell_shot_names();
// Null for a name that is not a shell shot.
std::unique_ptr<ShellShot> make_shell_shot(std::string_view name);

}  // namespace ondara::shots
