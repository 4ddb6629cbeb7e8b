#pragma once
// Machine and process conditions rated Normal, Warning or Critical, calmed so that a rating must
// hold for a minute before it is shown, and the decision when a condition deserves a notification.
// Time stamps are Unix seconds as double; every clock is the caller's.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ondara/model/wire/records.hpp"

namespace ondara::model {

// Critical when the value is at least `critical`, else warning when at least `warning`.
Level level_of(double value, double warning, double critical);

// Each maps one machine reading to a level.
namespace SystemLevels {
Level pressure(std::optional<std::int64_t> kernel_level);  // 2 warning, 4 critical
Level swap(std::optional<std::int64_t> growth_per_5min);   // 256 MiB, 1 GiB
Level cpu(double busy_pct);                                // 85, 95
Level thermal(ThermalState state);                         // serious, critical
Level temperature(double celsius);                         // 90, 100
// Used swap in percent of the total; absent with a total of 0.
std::optional<double> swap_pct(std::uint64_t used, std::uint64_t total);
}  // namespace SystemLevels

// Conditions are named "system:<name>" or "process:<process name>".
namespace ConditionKey {
inline constexpr std::string_view kMemoryPressure = "system:Memory pressure";
inline constexpr std::string_view kSwap = "system:Swap";
inline constexpr std::string_view kCpu = "system:CPU";
inline constexpr std::string_view kThermal = "system:Thermal";
std::string system(std::string_view name);
std::string process(std::string_view name);
bool is_system(std::string_view key);
// The text after the first colon; the whole key without one.
std::string label(std::string_view key);
}  // namespace ConditionKey

// Levels by condition key; keys in byte order, which for UTF-8 is code-point order.
using ConditionLevels = std::map<std::string, Level>;

// Recent swap use, so that its growth over five minutes can be rated.
struct SwapTrend {
  struct Sample {
    double at = 0;
    std::uint64_t used = 0;
    bool operator==(const Sample&) const = default;
  };
  static constexpr double kWindow = 300;

  std::vector<Sample> samples;  // oldest first

  // Adds one sample and drops those more than two windows older than it.
  void record(std::uint64_t used, double at);
  // The growth since the newest sample at least a window old (else the oldest), when the two lie
  // at least 0.8 windows apart; negative when swap shrank.
  std::optional<std::int64_t> growth(double now) const;
};

// The shown level of each condition: a level must hold for `kHold` seconds before it is shown, and
// the condition must stay below it for as long before it is shown lower again.
class SettledLevels {
 public:
  static constexpr double kHold = 60;

  // Shown levels, one per input key. A key missing from the input forgets its history.
  ConditionLevels update(const ConditionLevels& raw, double now);
  // As update() for the machine's conditions; a process's condition is shown as the daemon rates
  // it, the rating the process table shows (the daemon already smooths it over about a minute), so
  // that the headline never calls the machine normal over a critical row, after a start or a
  // reconnect least of all.
  ConditionLevels update_machine(const ConditionLevels& raw, double now);

 private:
  struct Track {
    Level shown = Level::Normal;
    // Per threshold (warning, critical): since when the raw level has been at or above it, or below it.
    std::map<Level, double> at_least;
    std::map<Level, double> below;
  };
  std::map<std::string, Track> tracks_;
};

// What the monitor and the tray read: the settled conditions of a fresh machine state.
struct AlertHealth {
  static constexpr double kStaleAfter = 30;
  using Settle = std::function<ConditionLevels(const ConditionLevels&)>;

  bool current = false;
  Level worst = Level::Normal;
  std::optional<double> busy_pct;
  std::vector<std::string> causes;  // the keys at `worst`, ascending; empty when worst is normal
  ConditionLevels levels;

  AlertHealth() = default;
  // Not current (every field at its default, `settle` not called) without a state or with one
  // `kStaleAfter` seconds old or older; else `levels` are the settled raw conditions. Without a
  // `settle`, the raw levels are shown as they are.
  AlertHealth(const std::optional<SystemState>& system, std::optional<double> busy_pct,
              std::optional<std::int64_t> swap_growth, const std::vector<ProcessAlert>& alerts,
              double now, const Settle& settle = {});

  // The raw level of each condition: the four machine ones when a state is present ("system:CPU"
  // only with a busy share), and "process:<name>" for every alert above normal (the higher level
  // when a name repeats).
  static ConditionLevels conditions(const std::optional<SystemState>& system,
                                    std::optional<double> busy_pct,
                                    std::optional<std::int64_t> swap_growth,
                                    const std::vector<ProcessAlert>& alerts);
};

// When a condition deserves a notification: critical on `hold_updates` updates in a row, at most
// once per `cooldown` seconds, re-armed after `hold_updates` calm updates.
class AlertTracker {
 public:
  explicit AlertTracker(int hold_updates = 3, double cooldown = 900)
      : hold_updates_(hold_updates), cooldown_(cooldown) {}

  // The keys to notify now, ascending.
  std::vector<std::string> update(const ConditionLevels& levels, double now);

  // For inspection: a key the tracker still remembers anything of.
  bool remembers(const std::string& key) const;
  bool armed(const std::string& key) const { return armed_.contains(key); }

 private:
  int hold_updates_;
  double cooldown_;
  std::map<std::string, int> critical_run_;
  std::map<std::string, int> normal_run_;
  std::set<std::string> armed_;
  std::map<std::string, double> last_notified_;
};

}  // namespace ondara::model
