// The machine readings over fixture trees: a laptop (battery with charge files only, coretemp with
// a package sensor, a thermal zone past its passive trip), a machine without sensors, thermal
// zones or battery, and an amdgpu card beside a k10temp chip.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "macos/battery.hpp"
#include "macos/system.hpp"
#include "sys/gpu.hpp"
#include "sys/sensors.hpp"
#include "sys/thermal.hpp"

namespace ondac::platform {
namespace {

namespace fs = std::filesystem;

std::string machine_fixture(const char* name) {
  const char* root = std::getenv("ONDARA_TEST_FIXTURES");
  return std::string(root ? root : "platform/tests/fixtures") + "/linux/" + name;
}

// A private copy of a machine fixture that a test may change.
class MachineTree {
 public:
  explicit MachineTree(const char* name) {
    char pattern[] = "/tmp/ondac-machine.XXXXXX";
    path_ = ::mkdtemp(pattern);
    fs::copy(machine_fixture(name), path_, fs::copy_options::recursive);
  }
  ~MachineTree() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  void write(const std::string& relative, const std::string& text) const {
    fs::create_directories(fs::path(path_ + "/" + relative).parent_path());
    std::ofstream(path_ + "/" + relative) << text;
  }

 private:
  std::string path_;
};

MacOSSystemProvider::Options machine_options(const std::string& base, LastGoodTemperature& last, std::int64_t& now) {
  MacOSSystemProvider::Options o;
  o.roots = sys::Roots::fixture(base);
  o.disk_paths = {base};
  o.clock = [&now] { return now; };
  o.last_good = &last;
  return o;
}

TEST(SystemFixtureTest, LaptopReadsAsDesigned) {
  LastGoodTemperature last;
  std::int64_t now = 1'000'000'000;
  MacOSSystemProvider provider(machine_options(machine_fixture("laptop"), last, now));
  auto before = provider.get_system_state();
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_FALSE(before->cpu_temp_celsius) << "no temperature before the sensors were read";

  provider.read_sensors();
  auto s = provider.get_system_state();
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->total_ram, 16000000ull * 1024);
  EXPECT_EQ(s->available_ram, 8000000ull * 1024);
  EXPECT_EQ(s->active_ram, 4000000ull * 1024);
  EXPECT_EQ(s->wired_ram, (10000ull + 100000 + 16000 + 50000) * 1024);
  EXPECT_EQ(s->compressed_ram, 20000ull * 1024 + 2048000);  // zswap plus zram's used memory
  EXPECT_EQ(s->purgeable_ram, 0u);
  EXPECT_EQ(s->swap_total, 2000000ull * 1024);
  EXPECT_EQ(s->swap_used, 500000ull * 1024);
  EXPECT_EQ(s->load_avg, (std::array<double, 3>{1.5, 0.75, 0.25}));
  EXPECT_EQ(s->memory_pressure_level, 2);
  // Past the passive trip of the package zone; the critical trip and the unused hot trip (0) of
  // the ACPI zone are not crossed.
  EXPECT_EQ(s->thermal_state, ThermalState::Serious);
  // Package 52, Core 0 50 and Core 1 56 (the chip's first three; Core 8's 200 is never read):
  // the median is 52.
  EXPECT_EQ(s->cpu_temp_celsius, 52.0);
  EXPECT_FALSE(s->gpu_utilization);
  EXPECT_EQ(s->host.logical_cores, 4u);
  EXPECT_EQ(s->host.boot_time, 1700000000u);
  EXPECT_TRUE(s->host.disk_total);
  EXPECT_GT(s->timestamp, 1700000000u);
  EXPECT_EQ(boot_session_uuid(sys::Roots::fixture(machine_fixture("laptop"))),
            "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
}

TEST(SystemFixtureTest, ChipOrderIsByInputNumberNotByName) {
  const auto clusters = sys::cpu_sensor_candidates(sys::Roots::fixture(machine_fixture("laptop")));
  ASSERT_EQ(clusters.size(), 1u) << "the nvme chip is not a processor sensor";
  ASSERT_EQ(clusters[0].size(), 3u);
  EXPECT_EQ(clusters[0][0].key, "Package id 0");
  EXPECT_EQ(clusters[0][1].key, "Core 0");
  EXPECT_EQ(clusters[0][2].key, "Core 1");
}

TEST(SystemFixtureTest, BareMachineHasNoSensorsThermalStateOrPressure) {
  LastGoodTemperature last;
  std::int64_t now = 1'000'000'000;
  MacOSSystemProvider provider(machine_options(machine_fixture("bare"), last, now));
  provider.read_sensors();
  auto s = provider.get_system_state();
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->thermal_state, ThermalState::Unknown);
  EXPECT_FALSE(s->cpu_temp_celsius);
  EXPECT_FALSE(s->gpu_utilization);
  EXPECT_FALSE(s->memory_pressure_level);
  EXPECT_EQ(s->compressed_ram, 0u);
  EXPECT_EQ(s->wired_ram, 0u);
  EXPECT_EQ(s->host.logical_cores, 1u);

  MacOSBatteryProvider battery(sys::Roots::fixture(machine_fixture("bare")));
  auto b = battery.get_battery_state();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(), "system error: no battery found");
}

TEST(SystemFixtureTest, FirstFailingReadingEndsTheCallWithItsSource) {
  struct Case {
    const char* file;
    const char* content;
    std::string message;
  };
  const Case cases[] = {{"proc/meminfo.errno", "13", "/proc/meminfo failed: Operation not permitted"},
                        {"proc/meminfo", "MemTotal: 1 kB\n", "/proc/meminfo failed: unreadable contents"},
                        {"proc/loadavg.errno", "5", "/proc/loadavg failed: Input/output error"}};
  for (const auto& c : cases) {
    MachineTree tree("bare");
    tree.write(c.file, c.content);
    LastGoodTemperature last;
    std::int64_t now = 0;
    MacOSSystemProvider provider(machine_options(tree.path(), last, now));
    auto s = provider.get_system_state();
    ASSERT_FALSE(s) << c.file;
    EXPECT_EQ(s.error().kind(), PlatformError::Kind::System);
    EXPECT_EQ(s.error().message(), "read " + tree.path() + c.message);
  }
}

TEST(SystemFixtureTest, ThrottleCountThatGrewRaisesToSerious) {
  MachineTree tree("bare");
  const std::string counter = "sys/devices/system/cpu/cpu0/thermal_throttle/core_throttle_count";
  tree.write(counter, "3\n");
  LastGoodTemperature last;
  std::int64_t now = 0;
  MacOSSystemProvider provider(machine_options(tree.path(), last, now));
  EXPECT_EQ(provider.get_system_state()->thermal_state, ThermalState::Unknown);
  tree.write(counter, "4\n");
  EXPECT_EQ(provider.get_system_state()->thermal_state, ThermalState::Serious);
  EXPECT_EQ(provider.get_system_state()->thermal_state, ThermalState::Unknown) << "no growth since";
}

// The counters are looked for once: a processor without one at the first reading is not asked
// again on every pass, while one that has a counter keeps being read, even after a failed read.
TEST(SystemFixtureTest, ThrottleCountersAbsentAtTheFirstReadingAreNotLookedForAgain) {
  MachineTree tree("bare");
  const std::string cpu = "sys/devices/system/cpu/";
  tree.write(cpu + "cpu0/thermal_throttle/core_throttle_count", "3\n");
  tree.write(cpu + "cpu0/thermal_throttle/package_throttle_count", "10\n");
  fs::create_directories(tree.path() + "/" + cpu + "cpu1");
  sys::ThermalReader reader(sys::Roots::fixture(tree.path()));
  EXPECT_EQ(reader.read().throttle_count, 13u);
  tree.write(cpu + "cpu1/thermal_throttle/core_throttle_count", "100\n");
  tree.write(cpu + "cpu0/thermal_throttle/core_throttle_count.errno", "5");
  EXPECT_EQ(reader.read().throttle_count, 10u) << "cpu1 absent at first, cpu0's core counter unreadable";
  fs::remove(tree.path() + "/" + cpu + "cpu0/thermal_throttle/core_throttle_count.errno");
  tree.write(cpu + "cpu0/thermal_throttle/core_throttle_count", "4\n");
  EXPECT_EQ(reader.read().throttle_count, 14u);
  EXPECT_EQ(sys::read_thermal(sys::Roots::fixture(tree.path())).throttle_count, 114u) << "a fresh reader looks again";

  MachineTree none("bare");
  sys::ThermalReader without(sys::Roots::fixture(none.path()));
  EXPECT_FALSE(without.read().throttle_count);
  none.write(cpu + "cpu0/thermal_throttle/core_throttle_count", "1\n");
  EXPECT_FALSE(without.read().throttle_count);
}

// The sensor folders are listed afresh at every pass: a folder or chip missing at one pass is
// read at the next once it is there.
TEST(SystemFixtureTest, SensorsThatAppearAfterAPassAreReadAtTheNext) {
  MachineTree tree("bare");
  LastGoodTemperature last;
  std::int64_t now = 1'000'000'000;
  MacOSSystemProvider provider(machine_options(tree.path(), last, now));
  provider.read_sensors();
  EXPECT_FALSE(provider.get_system_state()->cpu_temp_celsius);

  tree.write("sys/class/thermal/thermal_zone0/type", "x86_pkg_temp\n");
  tree.write("sys/class/thermal/thermal_zone0/temp", "61000\n");
  now += 1'000'000'000;
  provider.read_sensors();
  EXPECT_EQ(provider.get_system_state()->cpu_temp_celsius, 61.0);

  tree.write("sys/class/hwmon/hwmon0/name", "coretemp\n");
  tree.write("sys/class/hwmon/hwmon0/temp1_input", "70000\n");
  tree.write("sys/class/hwmon/hwmon0/temp1_label", "Package id 0\n");
  now += 1'000'000'000;
  provider.read_sensors();
  EXPECT_EQ(provider.get_system_state()->cpu_temp_celsius, 70.0);  // a chip before a zone
}

// With the kernel's device event count the folders are listed again only when it moves, as a
// sensor chip, thermal zone or GPU that comes announces itself with an event; the values are read
// afresh at every pass all the same.
TEST(SystemFixtureTest, SensorFoldersAreListedAgainOnlyWhenADeviceCameOrWent) {
  MachineTree tree("bare");
  tree.write("sys/kernel/uevent_seqnum", "7\n");
  LastGoodTemperature last;
  std::int64_t now = 1'000'000'000;
  MacOSSystemProvider provider(machine_options(tree.path(), last, now));
  const auto pass = [&] {
    now += 1'000'000'000;
    provider.read_sensors();
    return provider.get_system_state()->cpu_temp_celsius;
  };
  EXPECT_FALSE(pass());

  tree.write("sys/class/thermal/thermal_zone0/type", "x86_pkg_temp\n");
  tree.write("sys/class/thermal/thermal_zone0/temp", "61000\n");
  EXPECT_FALSE(pass()) << "no event, no listing";
  tree.write("sys/kernel/uevent_seqnum", "8\n");
  EXPECT_EQ(pass(), 61.0);
  tree.write("sys/class/thermal/thermal_zone0/temp", "62000\n");
  EXPECT_EQ(pass(), 62.0);

  tree.write("sys/class/hwmon/hwmon0/name", "coretemp\n");
  tree.write("sys/class/hwmon/hwmon0/temp1_input", "70000\n");
  tree.write("sys/class/hwmon/hwmon0/temp1_label", "Package id 0\n");
  EXPECT_EQ(pass(), 62.0);
  tree.write("sys/kernel/uevent_seqnum", "9\n");
  EXPECT_EQ(pass(), 70.0);

  // A count that cannot be read keeps nothing.
  fs::remove_all(tree.path() + "/sys/class/hwmon");
  fs::remove(tree.path() + "/sys/kernel/uevent_seqnum");
  EXPECT_EQ(pass(), 62.0);
}

// A processor chip with fewer than three sensors is no settled choice, and a machine without one
// falls back to a thermal zone: which chip or zone is looked through again only once a device came
// or went, or after a name that could not be read.
TEST(SystemFixtureTest, ProcessorSensorsAreLookedForAgainOnlyWhenADeviceCameOrWent) {
  MachineTree tree("bare");
  tree.write("sys/kernel/uevent_seqnum", "3\n");
  tree.write("sys/class/hwmon/hwmon0/name", "k10temp\n");
  tree.write("sys/class/hwmon/hwmon0/name.errno", "5");
  tree.write("sys/class/hwmon/hwmon0/temp1_input", "50000\n");
  tree.write("sys/class/hwmon/hwmon0/temp1_label", "Tctl\n");
  LastGoodTemperature last;
  std::int64_t now = 1'000'000'000;
  MacOSSystemProvider provider(machine_options(tree.path(), last, now));
  // 20 s apart, so that a reading is never the last good one reused.
  const auto pass = [&] {
    now += 20'000'000'000;
    provider.read_sensors();
    return provider.get_system_state()->cpu_temp_celsius;
  };
  EXPECT_FALSE(pass());
  fs::remove(tree.path() + "/sys/class/hwmon/hwmon0/name.errno");
  EXPECT_EQ(pass(), 50.0) << "an unreadable name is read again at the next pass";

  // Names and labels are the drivers': once read, the chip is not asked for them again.
  tree.write("sys/class/hwmon/hwmon0/name", "nvme\n");
  tree.write("sys/class/hwmon/hwmon0/temp1_input", "55000\n");
  EXPECT_EQ(pass(), 55.0);
  tree.write("sys/kernel/uevent_seqnum", "4\n");
  EXPECT_FALSE(pass()) << "no processor chip once the chips are looked at again";

  tree.write("sys/class/thermal/thermal_zone0/type", "acpitz\n");
  tree.write("sys/class/thermal/thermal_zone0/temp", "45000\n");
  tree.write("sys/class/thermal/thermal_zone1/type", "x86_pkg_temp\n");
  tree.write("sys/class/thermal/thermal_zone1/temp", "61000\n");
  tree.write("sys/kernel/uevent_seqnum", "5\n");
  EXPECT_EQ(pass(), 61.0) << "the package zone before the ACPI one";
  tree.write("sys/class/thermal/thermal_zone1/type", "iwlwifi_1\n");
  tree.write("sys/class/thermal/thermal_zone1/temp", "62000\n");
  EXPECT_EQ(pass(), 62.0);
  tree.write("sys/kernel/uevent_seqnum", "6\n");
  EXPECT_EQ(pass(), 45.0);
}

// The DRM devices likewise: a machine without one has run nothing on a GPU until an event brings one.
TEST(SystemFixtureTest, DrmDevicesAreLookedForAgainOnlyWhenADeviceCameOrWent) {
  MachineTree tree("bare");
  tree.write("sys/kernel/uevent_seqnum", "1\n");
  sys::GpuTimesReader reader(sys::Roots::fixture(tree.path()), /*kernel_pass=*/false);
  const auto status = [&] {
    auto times = reader.read();
    EXPECT_TRUE(times) << (times ? "" : times.error());
    return times ? times->status : sys::GpuTimes::Status::NoCounters;
  };
  EXPECT_EQ(status(), sys::GpuTimes::Status::NoDevice);
  tree.write("dev/dri/card0", "");
  EXPECT_EQ(status(), sys::GpuTimes::Status::NoDevice) << "no event, no listing";
  tree.write("sys/kernel/uevent_seqnum", "2\n");
  EXPECT_EQ(status(), sys::GpuTimes::Status::Measured);  // a device, and no client of it
  fs::remove_all(tree.path() + "/dev/dri");
  EXPECT_EQ(status(), sys::GpuTimes::Status::Measured);
  tree.write("sys/kernel/uevent_seqnum", "3\n");
  EXPECT_EQ(status(), sys::GpuTimes::Status::NoDevice);
}

// The batteries likewise; a battery that no longer reads is looked for again at the next reading
// whatever the count says.
TEST(BatteryFixtureTest, BatteriesAreListedAgainOnlyWhenADeviceCameOrWent) {
  MachineTree tree("laptop");
  tree.write("sys/kernel/uevent_seqnum", "3\n");
  const std::string bat0 = tree.path() + "/sys/class/power_supply/BAT0";
  const std::string kept = tree.path() + "/BAT0";
  MacOSBatteryProvider provider(sys::Roots::fixture(tree.path()));
  auto b = provider.get_battery_state();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_FALSE(b->is_charging);
  tree.write("sys/class/power_supply/BAT0/status", "Charging\n");
  b = provider.get_battery_state();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_TRUE(b->is_charging) << "values are read at every reading";

  fs::rename(bat0, kept);
  b = provider.get_battery_state();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "failed to read battery: read " + bat0 + "/status failed");
  EXPECT_EQ(provider.get_battery_state().error().message(), "no battery found");

  fs::rename(kept, bat0);
  EXPECT_EQ(provider.get_battery_state().error().message(), "no battery found") << "no event, no listing";
  tree.write("sys/kernel/uevent_seqnum", "4\n");
  EXPECT_TRUE(provider.get_battery_state());
}

TEST(SystemFixtureTest, UnreadableSensorsReuseTheLastGoodValueForFifteenSeconds) {
  MachineTree tree("laptop");
  LastGoodTemperature last;
  std::int64_t now = 1'000'000'000;
  MacOSSystemProvider provider(machine_options(tree.path(), last, now));
  provider.read_sensors();
  for (const char* input : {"temp1_input", "temp2_input", "temp3_input"}) {
    tree.write(std::string("sys/class/hwmon/hwmon1/") + input + ".errno", "5");
  }
  // The package zone reads 95 as the fallback: make it unreadable too.
  tree.write("sys/class/thermal/thermal_zone0/temp.errno", "5");
  now += 15'000'000'000;
  provider.read_sensors();
  EXPECT_EQ(provider.get_system_state()->cpu_temp_celsius, 52.0);
  now += 1;
  provider.read_sensors();
  EXPECT_FALSE(provider.get_system_state()->cpu_temp_celsius);
}

TEST(SystemFixtureTest, ThermalZoneStandsInWithoutASensorChip) {
  MachineTree tree("laptop");
  fs::remove_all(tree.path() + "/sys/class/hwmon/hwmon1");
  LastGoodTemperature last;
  std::int64_t now = 0;
  MacOSSystemProvider provider(machine_options(tree.path(), last, now));
  provider.read_sensors();
  EXPECT_EQ(provider.get_system_state()->cpu_temp_celsius, 95.0);  // x86_pkg_temp before acpitz
}

TEST(SystemFixtureTest, AmdgpuCardAndK10tempChip) {
  const auto roots = sys::Roots::fixture(machine_fixture("amdgpu"));
  EXPECT_FLOAT_EQ(gpu::gpu_utilization(roots).value_or(-1), 0.7f);  // the busier card
  HwmonSmc smc(roots);
  const auto handle = smc.open();
  ASSERT_TRUE(handle);
  EXPECT_EQ(smc.cpu_temp(*handle), 58.0);  // Tctl 61 and Tccd1 55
  EXPECT_FALSE(gpu::gpu_utilization(sys::Roots::fixture(machine_fixture("bare"))));
}

// A complete first cluster settles the sensor choice for good; an incomplete one is looked for
// again on every reading, so a chip that appears later is found.
TEST(SystemFixtureTest, SensorChoiceIsKeptOnlyWhenTheFirstClusterIsComplete) {
  struct Case {
    const char* tree;
    double after_new_chip;
  };
  const Case cases[] = {{"laptop", 52.0}, {"amdgpu", 90.0}};
  for (const auto& c : cases) {
    MachineTree tree(c.tree);
    HwmonSmc smc(sys::Roots::fixture(tree.path()));
    const auto handle = smc.open();
    ASSERT_TRUE(handle) << c.tree;
    ASSERT_TRUE(smc.cpu_temp(*handle)) << c.tree;
    tree.write("sys/class/hwmon/hwmon9/name", "coretemp\n");
    tree.write("sys/class/hwmon/hwmon9/temp1_input", "90000\n");
    EXPECT_EQ(smc.cpu_temp(*handle), c.after_new_chip) << c.tree;
  }
}

TEST(BatteryFixtureTest, LaptopBatteryFromChargeFiles) {
  MacOSBatteryProvider provider(sys::Roots::fixture(machine_fixture("laptop")));
  auto b = provider.get_battery_state();
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->current_capacity, 3000u);
  EXPECT_EQ(b->max_capacity, 4000u);
  EXPECT_EQ(b->voltage, 12000u);
  EXPECT_EQ(b->amperage, -500);  // 0.5 A out
  EXPECT_FALSE(b->is_charging);
  EXPECT_FALSE(b->external_connected);
  EXPECT_EQ(b->temperature, 31.5);
  EXPECT_EQ(b->cycle_count, 42u);
  EXPECT_GT(b->timestamp, 0u);

  // A battery that does not report its voltage still gives its charge in mAh and its current in mA.
  MachineTree tree("laptop");
  fs::remove(tree.path() + "/sys/class/power_supply/BAT0/voltage_now");
  auto without_voltage = MacOSBatteryProvider(sys::Roots::fixture(tree.path())).get_battery_state();
  ASSERT_TRUE(without_voltage) << without_voltage.error().text();
  EXPECT_EQ(without_voltage->current_capacity, 3000u);
  EXPECT_EQ(without_voltage->max_capacity, 4000u);
  EXPECT_EQ(without_voltage->voltage, 0u);
  EXPECT_EQ(without_voltage->amperage, -500);
}

// The supply's listing of its properties (`uevent`) is read in place of a file per property, and
// reads the same; where it cannot be read, each property is read from its file.
TEST(BatteryFixtureTest, OneListingReadsAsTheFilesOfEachProperty) {
  MachineTree tree("laptop");
  const std::string bat = "sys/class/power_supply/BAT0/";
  const auto state = [&] {
    auto b = MacOSBatteryProvider(sys::Roots::fixture(tree.path())).get_battery_state();
    EXPECT_TRUE(b) << (b ? "" : b.error().text());
    return b ? *b : BatteryState{};
  };
  const auto from_files = state();
  tree.write(bat + "uevent",
             "POWER_SUPPLY_NAME=BAT0\nPOWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=Discharging\n"
             "POWER_SUPPLY_PRESENT=1\nPOWER_SUPPLY_CYCLE_COUNT=42\nPOWER_SUPPLY_VOLTAGE_NOW=12000000\n"
             "POWER_SUPPLY_CURRENT_NOW=500000\nPOWER_SUPPLY_CHARGE_FULL_DESIGN=4400000\n"
             "POWER_SUPPLY_CHARGE_FULL=4000000\nPOWER_SUPPLY_CHARGE_NOW=3000000\nPOWER_SUPPLY_CAPACITY=75\n"
             "POWER_SUPPLY_CAPACITY_LEVEL=Normal\nPOWER_SUPPLY_TEMP=315\nPOWER_SUPPLY_MODEL_NAME=5B10W13930\n");
  auto from_listing = state();
  from_listing.timestamp = from_files.timestamp;
  EXPECT_EQ(from_listing, from_files);

  // Only the listing is read while it reads; a property it leaves out has no value.
  tree.write(bat + "charge_now", "1000000\n");
  EXPECT_EQ(state().current_capacity, 3000u);
  tree.write(bat + "uevent", "POWER_SUPPLY_STATUS=Charging\nPOWER_SUPPLY_CHARGE_NOW_X=9\nPOWER_SUPPLY_CHARGE_NOW=2000000\n");
  const auto sparse = state();
  EXPECT_TRUE(sparse.is_charging);
  EXPECT_EQ(sparse.voltage, 0u);
  EXPECT_EQ(sparse.current_capacity, 2000u);
  EXPECT_EQ(sparse.cycle_count, 0u);

  tree.write(bat + "uevent.errno", "5");
  EXPECT_EQ(state().current_capacity, 1000u) << "each property from its file";

  fs::remove(tree.path() + "/" + bat + "uevent.errno");
  tree.write(bat + "uevent", "POWER_SUPPLY_PRESENT=0\n");
  auto absent = MacOSBatteryProvider(sys::Roots::fixture(tree.path())).get_battery_state();
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(),
            "failed to read battery: read " + tree.path() + "/sys/class/power_supply/BAT0/status failed");
}

TEST(BatteryFixtureTest, StatusWordsAndFailures) {
  struct Case {
    const char* status;
    const char* level;
    const char* capacity;
    bool charging;
    bool external;
    std::int32_t amperage;
  };
  const Case cases[] = {{"Charging", "Normal", "75", true, true, 500},
                        {"Full", "Full", "100", false, true, 500},
                        {"Not charging", "Normal", "80", false, true, -500},
                        {"Unknown", "Normal", "80", false, true, -500},
                        {"Discharging", "Critical", "0", false, true, -500}};  // empty: not "discharging"
  for (const auto& c : cases) {
    MachineTree tree("laptop");
    const std::string bat = "sys/class/power_supply/BAT0/";
    tree.write(bat + "status", std::string(c.status) + "\n");
    tree.write(bat + "capacity_level", std::string(c.level) + "\n");
    tree.write(bat + "capacity", std::string(c.capacity) + "\n");
    MacOSBatteryProvider provider(sys::Roots::fixture(tree.path()));
    auto b = provider.get_battery_state();
    ASSERT_TRUE(b) << c.status;
    EXPECT_EQ(b->is_charging, c.charging) << c.status;
    EXPECT_EQ(b->external_connected, c.external) << c.status;
    EXPECT_EQ(b->amperage, c.amperage) << c.status;
  }

  // Only a device's battery (a mouse): the machine has none.
  MachineTree devices("laptop");
  fs::remove_all(devices.path() + "/sys/class/power_supply/BAT0");
  auto none = MacOSBatteryProvider(sys::Roots::fixture(devices.path())).get_battery_state();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no battery found");

  // A battery whose status cannot be read.
  MachineTree refused("laptop");
  refused.write("sys/class/power_supply/BAT0/status.errno", "5");
  auto failed = MacOSBatteryProvider(sys::Roots::fixture(refused.path())).get_battery_state();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "failed to read battery: read " + refused.path() + "/sys/class/power_supply/BAT0/status failed");
}

}  // namespace
}  // namespace ondac::platform
