// The machine readings on this machine: types and ranges, and the values the kernel states.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "macos/battery.hpp"
#include "macos/system.hpp"
#include "sys/netif.hpp"
#include "sys/sensors.hpp"

namespace ondac::platform {
namespace {

// A path that cannot be opened gives an empty string, not an exception, so a caller sees it as a
// failed comparison.
std::string live_file_text(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LiveSystemTest, StateMatchesTheKernel) {
  MacOSSystemProvider provider;
  provider.read_sensors();
  auto s = provider.get_system_state();
  ASSERT_TRUE(s) << s.error().text();
  std::istringstream meminfo(live_file_text("/proc/meminfo"));
  std::string name;
  std::uint64_t kb = 0;
  // The first line of this file has the form "MemTotal: 16384 kB"; the two extractions take the
  // label and the number, and the label is checked before the number is trusted.
  meminfo >> name >> kb;
  ASSERT_EQ(name, "MemTotal:");
  // The kernel counts in units of 1024 bytes: 16384 kB must come out as 16777216.
  EXPECT_EQ(s->total_ram, kb * 1024);
  EXPECT_LE(s->available_ram, s->total_ram);
  EXPECT_LE(s->swap_used, s->swap_total);
  EXPECT_GE(s->load_avg[0], 0.0);
  ASSERT_TRUE(s->host.logical_cores);
  EXPECT_GE(*s->host.logical_cores, 1u);
  ASSERT_TRUE(s->host.boot_time);
  EXPECT_LE(*s->host.boot_time, s->timestamp);
  ASSERT_TRUE(s->host.disk_total);
  EXPECT_LE(*s->host.disk_free, *s->host.disk_total);
  EXPECT_FALSE(s->cpu);
  if (s->cpu_temp_celsius) {
    EXPECT_TRUE(plausible_temperature(*s->cpu_temp_celsius));
  }
  // Without sensors the thermal state has to stay Unknown; reporting Nominal would claim a
  // measurement that was not made.
  if (!sys::sensors_present(sys::Roots::live())) {
    EXPECT_EQ(s->thermal_state, ThermalState::Unknown);
    EXPECT_FALSE(s->cpu_temp_celsius);
  }
}

TEST(LiveSystemTest, InterfaceCountersAndBootSession) {
  auto counters = sys::read_interface_counters();
  ASSERT_TRUE(counters) << counters.error();
  for (const auto& c : *counters) EXPECT_GT(c.index, 0u);
  // The kernel ends the id with a newline, which has to go before the comparison.
  std::string id = live_file_text("/proc/sys/kernel/random/boot_id");
  while (!id.empty() && id.back() == '\n') id.pop_back();
  EXPECT_EQ(boot_session_uuid(), id);
}

TEST(LiveSystemTest, Battery) {
  auto b = MacOSBatteryProvider().get_battery_state();
  // Any other error text is recorded as a failure before the skip, which also returns before b is
  // dereferenced.
  if (!b) {
    EXPECT_EQ(b.error().text(), "system error: no battery found");
    GTEST_SKIP() << "no battery here";
  }
  // A charge may read up to a tenth above the maximum: 4400 passes for 4000.
  EXPECT_LE(b->current_capacity, b->max_capacity + b->max_capacity / 10);
  EXPECT_GT(b->timestamp, 0u);
}

}  // namespace
}  // namespace ondac::platform
