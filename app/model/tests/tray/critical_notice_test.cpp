// A critical notification carries the figure that made its condition critical, as the attention
// banner does: "ninja critical" alone (nine of them in 19 minutes on a busy build machine) says
// nothing a user can weigh.
#include "ondara/model/tray/critical_notice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ondara/model/kit/alert_health.hpp"

namespace ondara::model {
namespace {

ProcessAlert alert(std::string name, Level level, std::string resource, double value) {
  return {std::move(name), level, ResourceReading{std::move(resource), value, level}};
}

TEST(CriticalNotice, EachConditionNamesItsFigure) {
  SystemState system;
  system.total_ram = 16ull << 30;
  system.available_ram = 1ull << 30;
  system.thermal_state = ThermalState::Critical;
  system.cpu_temp_celsius = 101.0;
  const std::vector<ProcessAlert> alerts{
      alert("ninja", Level::Critical, "disk", 42.8 * 1048576),
      alert("cc1plus", Level::Warning, "cpu", 100),
      alert("cc1plus", Level::Critical, "cpu", 510),
      alert("cc1plus", Level::Warning, "memory", 1e9),  // the critical one's figure stays
      {"quiet", Level::Critical, std::nullopt},        // rated without a reading: no figure
      alert("<b>x</b>\n", Level::Critical, "cpu", 200),
  };
  const auto figures = CriticalNotice::figures(system, 97.4, 2ll << 30, alerts);
  const std::pair<std::string, std::string> cases[] = {
      {ConditionKey::process("ninja"), "ninja critical: disk 42.8 MB/s"},
      {ConditionKey::process("cc1plus"), "cc1plus critical: cpu 5.1 cores"},
      {ConditionKey::process("quiet"), "quiet critical"},
      {std::string(ConditionKey::kCpu), "CPU critical: 97 % busy"},
      {std::string(ConditionKey::kSwap), "Swap critical: +2.0 GB in 5 min"},
      {std::string(ConditionKey::kMemoryPressure), "Memory pressure critical: RAM in use 15G / 16G"},
      {std::string(ConditionKey::kThermal), "Thermal critical: CPU 101.0°C"},
  };
  for (const auto& [key, text] : cases) EXPECT_EQ(CriticalNotice::body(key, figures), text) << key;
  // An outside name is plain text: no markup, no line break.
  const auto odd = CriticalNotice::body(ConditionKey::process("<b>x</b>\n"), figures);
  EXPECT_EQ(odd.find('\n'), std::string::npos) << odd;
  EXPECT_NE(odd.find("<b>x</b>"), std::string::npos) << odd;
  EXPECT_NE(odd.find(": cpu 2.0 cores"), std::string::npos) << odd;

  // Without a state or readings nothing is made up.
  const auto bare = CriticalNotice::figures(std::nullopt, std::nullopt, std::nullopt, {});
  EXPECT_TRUE(bare.empty());
  EXPECT_EQ(CriticalNotice::body(std::string(ConditionKey::kCpu), bare), "CPU critical");
}

}  // namespace
}  // namespace ondara::model
