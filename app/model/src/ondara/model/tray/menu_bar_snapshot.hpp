#pragma once
// What the menu-bar items show: one reading per item (value text, problem sentence, fill, level,
// short history) and a few machine-wide figures, built from the daemon client's live state. The
// rules are pure; the sampler in the core feeds them and keeps the configuration.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ondara/model/kit/alert_health.hpp"
#include "ondara/model/tray/menu_bar_config.hpp"
#include "ondara/model/wire/records.hpp"

namespace ondara::model {

struct MenuBarReading {
  std::string text;
  std::string alert;
  std::optional<double> fraction;
  Level level = Level::Normal;
  std::vector<double> history;  // oldest first, at most kMenuBarHistory
  bool operator==(const MenuBarReading&) const = default;
};

struct NetworkTrafficSample {
  double down = 0;
  double up = 0;
  bool operator==(const NetworkTrafficSample&) const = default;
};

// The bound of every series: a count of samples, not a time span.
inline constexpr std::size_t kMenuBarHistory = 48;

struct MenuBarSnapshot {
  std::map<MenuBarItem, MenuBarReading> readings;
  std::vector<double> core_loads;
  std::optional<double> busy_cores;
  std::optional<double> net_in;
  std::optional<double> net_out;
  std::vector<NetworkTrafficSample> network_history;
  bool net_warning = false;
  bool current = false;
  std::optional<double> battery_percent;
  bool battery_charging = false;
  bool battery_external_connected = false;
  // The daemon reports that this machine has no battery: the battery item is left out.
  bool no_battery = false;
  // The disk rate behind the I/O reading, for places that write it in full as the window does.
  std::optional<double> io_rate;
  bool operator==(const MenuBarSnapshot&) const = default;

  // The item's reading, else a placeholder: "—", "<title> —", no fraction, normal.
  MenuBarReading reading(MenuBarItem item) const;
};

namespace menu_bar {
// Bytes as a short text: "0B", "999B", "1.0K", "9.9K", "10K", "1.5M", "2048T"; "—" when not finite.
std::string compact(double bytes);
// compact() and "/s" after a text ending in "B", else "B/s": "999B/s", "1.0KB/s".
std::string compact_rate(double bytes_per_sec);
// A reading's value where there is room, as the window writes the same figure: the disk and
// network rates in full ("110.5 MB/s", FormatUtils' style, the Disk tile's), every other item its
// strip text.
std::string row_text(MenuBarItem item, const MenuBarSnapshot& snapshot);
// The level of free disk space, in decimal bytes.
Level disk_level(std::uint64_t free, std::uint64_t total);
}  // namespace menu_bar

// When the agent's status item first appears: once there is data, or 30 s after launch.
namespace StatusItemStart {
inline constexpr double kWait = 30;
inline bool should_show(bool has_data, double since_launch) {
  return has_data || since_launch >= kWait;
}
}  // namespace StatusItemStart

// What one sample reads from the client. Inputs that are not current are left absent by the
// caller; `network` is read either way.
struct MenuBarInputs {
  std::optional<NetworkHealth> network;
  bool current = false;
  Level worst = Level::Normal;
  std::optional<double> busy_pct;
  std::optional<SystemState> system;
  std::optional<BatteryState> battery;  // only a real reading
  bool no_battery = false;              // the daemon reports none (absent, or its placeholder)
  std::optional<CpuBreakdown> breakdown;
  std::optional<double> io_rate;  // the process view's disk rate, else the status's
};

// The series behind the readings and the snapshot they make.
class MenuBarHistory {
 public:
  // Builds the next snapshot, growing the series of the items that have a value.
  MenuBarSnapshot sample(const MenuBarInputs& in);

  // Merges the agent's history into the series and the given snapshot: an item's non-empty series
  // replaces its own (last 48 values); "net.down" and "net.up" of equal, non-zero length replace
  // the network history. Non-finite values are dropped first; other keys are ignored.
  void adopt(const std::map<std::string, std::vector<double>>& history, MenuBarSnapshot& snapshot);
  // One entry per item with a series, plus "net.down" and "net.up" (maybe empty).
  std::map<std::string, std::vector<double>> payload() const;

  const std::vector<NetworkTrafficSample>& network() const { return network_; }

 private:
  std::map<MenuBarItem, std::vector<double>> series_;
  std::vector<NetworkTrafficSample> network_;
};

}  // namespace ondara::model
