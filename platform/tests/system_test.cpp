// The portable rules of the machine readings: sensor clusters, the 15 s reuse of a temperature,
// the sensor connection's reopening, network rates, GPU fractions, thermal state and the battery
// formulas.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "macos/battery.hpp"
#include "macos/host.hpp"
#include "macos/system.hpp"

namespace ondac::platform {
namespace {

using Cluster = std::vector<SmcReading>;

TEST(SensorClusterTest, PlausibleMedianAndHottestCluster) {
  struct Case {
    const char* name;
    Cluster readings;
    // The expected result; nullopt means that no reading was plausible.
    std::optional<double> median;
  };
  const Case cases[] = {
      {"implausible reading left out, two left: their mean", {{"a", 41.0}, {"b", 43.0}, {"c", 200.0}}, 42.0},
      {"only implausible", {{"a", 5.0}}, std::nullopt},
      {"odd count: the middle one", {{"a", 70.0}, {"b", 40.0}, {"c", 50.0}}, 50.0},
      {"bounds: 10 counts, 150 does not", {{"a", 10.0}, {"b", 150.0}}, 10.0},
      {"NaN is not plausible", {{"a", std::nan("")}, {"b", 30.0}}, 30.0},
      {"empty", {}, std::nullopt},
  };
  // The optionals are compared whole and exactly, so a missing median matches only nullopt and
  // never a number such as 0.
  for (const auto& c : cases) EXPECT_EQ(plausible_median(c.readings), c.median) << c.name;

  // Each cluster is first reduced to its plausible median, then the largest median wins: 48.5
  // against 52.25, while the third cluster has only an implausible 3.0 and takes no part.
  const std::vector<Cluster> clusters{{{"a", 48.5}}, {{"b", 52.25}}, {{"c", 3.0}}};
  EXPECT_EQ(hottest_cluster(clusters), 52.25);
  EXPECT_EQ(hottest_cluster(std::vector<Cluster>{{{"c", 3.0}}, {}}), std::nullopt);
}

TEST(SensorClusterTest, DescribeWritesShortestFormsAndRejectedKeys) {
  const Cluster readings{{"Tp01", 45.5}, {"Tp05", 200.0}};
  // A rejected reading stays in the first list with its value, and its key is repeated in the
  // second, so the text shows what was read as well as what was left out.
  EXPECT_EQ(describe_smc_readings(readings), "[Tp01=45.5 Tp05=200] rejected [Tp05]");
  // In binary floating point 0.1 + 0.2 is not 0.3, and it takes all 17 digits to read back as the
  // same double. The value is also below 10, so its key is rejected.
  EXPECT_EQ(describe_smc_readings(Cluster{{"Package id 0", 0.1 + 0.2}}), "[Package id 0=0.30000000000000004] rejected [Package id 0]");
  EXPECT_EQ(describe_smc_readings(Cluster{}), "[] rejected []");
}

TEST(LastGoodTemperatureTest, ReusesAGoodValueForFifteenSeconds) {
  constexpr std::int64_t s = 1'000'000'000;
  struct Case {
    const char* name;
    std::int64_t failed_after_ns;
    std::optional<double> result;
  };
  // The window includes its end: a failure exactly 15 s after the good value still gets 60.0, one
  // nanosecond more does not.
  const Case cases[] = {{"10 s after", 10 * s, 60.0},
                        {"exactly 15 s after", 15 * s, 60.0},
                        {"a nanosecond past 15 s", 15 * s + 1, std::nullopt},
                        {"16 s after", 16 * s, std::nullopt}};
  for (const auto& c : cases) {
    // A new object for each case, so that nothing stored by the case before can answer the first,
    // empty call.
    LastGoodTemperature last;
    EXPECT_EQ(last.resolve(std::nullopt, 100 * s), std::nullopt) << "nothing stored yet";
    EXPECT_EQ(last.resolve(60.0, 100 * s), 60.0);
    EXPECT_EQ(last.resolve(std::nullopt, 100 * s + c.failed_after_ns), c.result) << c.name;
  }
  // A new good value restarts the window.
  LastGoodTemperature last;
  // The failure at 24 s is 14 s after the second value but 24 s after the first. It gets 61.0 only
  // if the second value replaced both the stored temperature and its time.
  last.resolve(60.0, 0);
  last.resolve(61.0, 10 * s);
  EXPECT_EQ(last.resolve(std::nullopt, 24 * s), 61.0);
}

// A port whose readings the test scripts, counting opens and closes.
struct ScriptedSmcPort {
  using Handle = int;
  std::vector<std::optional<double>> readings;  // consumed in order
  // When false, open() gives no handle and leaves the count of opens alone.
  bool opens = true;
  int opened = 0;
  int closed = 0;
  std::optional<Handle> open() {
    if (!opens) return std::nullopt;
    // The handle is the number of opens so far, so the first one is 1.
    return ++opened;
  }
  void close(Handle) { ++closed; }
  std::optional<double> cpu_temp(Handle) {
    // A script that has run out reads as a failure, just as a nullopt entry does.
    if (readings.empty()) return std::nullopt;
    auto r = readings.front();
    readings.erase(readings.begin());
    return r;
  }
};

TEST(SmcConnectionTest, StaysOpenWhileReadingsSucceedAndReopensAfterAFailure) {
  // The braces fill the port's readings only; its other members keep their defaults, so it opens.
  SmcConnection<ScriptedSmcPort> smc(ScriptedSmcPort{{50.0, 51.0, std::nullopt, 52.0}});
  EXPECT_EQ(smc.read(), 50.0);
  EXPECT_EQ(smc.read(), 51.0);
  EXPECT_EQ(smc.port().opened, 1);
  // The failed read closes the connection but does not try again within the same call: 52.0 is
  // still in the script, and the next read opens a second connection to fetch it.
  EXPECT_EQ(smc.read(), std::nullopt);
  EXPECT_EQ(smc.port().closed, 1);
  EXPECT_EQ(smc.read(), 52.0);
  EXPECT_EQ(smc.port().opened, 2);

  // The false sets opens, so the scripted 50.0 is never reached: a read without a connection gives
  // nothing and must not close a handle it never had.
  SmcConnection<ScriptedSmcPort> none(ScriptedSmcPort{{50.0}, false});
  EXPECT_EQ(none.read(), std::nullopt);
  EXPECT_EQ(none.port().closed, 0);  // nothing was open
}

TEST(HostReaderRatesTest, RatesFromCountersThatGrew) {
  using Counters = std::vector<sys::InterfaceCounters>;
  constexpr std::int64_t s = 1'000'000'000;
  struct Case {
    const char* name;
    std::optional<Counters> second;
    std::int64_t dt_ns;
    std::optional<double> in;
    std::optional<double> out;
  };
  // Each entry is the interface's index, by which two readings are paired, then its bytes in and
  // its bytes out.
  const Counters first{{2, 1000, 500}, {3, 100, 100}};
  // The first case gains 2000 + 200 in and 400 + 0 out, which over 2 s is 1100 and 200 a second.
  // In the second, interface 2 fell from 1000 to 10, so its outgoing gain of 400 is dropped too
  // and only interface 3 counts.
  const Case cases[] = {
      {"two interfaces over 2 s", Counters{{2, 3000, 900}, {3, 300, 100}}, 2 * s, 1100.0, 200.0},
      {"a reset interface is left out", Counters{{2, 10, 900}, {3, 300, 100}}, s, 200.0, 0.0},
      {"the only interface reset", Counters{{2, 10, 900}}, s, std::nullopt, std::nullopt},
      {"an interface seen only once", Counters{{4, 10, 10}}, s, std::nullopt, std::nullopt},
      {"same instant", Counters{{2, 3000, 900}}, 0, std::nullopt, std::nullopt},
      {"no counters", std::nullopt, s, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The reader remembers the last counters and their time, so each case needs its own, primed
    // with the same first reading.
    HostReader reader;
    HostState h1;
    reader.net_rates(first, 5 * s, h1);
    EXPECT_FALSE(h1.net_in_per_sec) << "first reading";
    HostState h2;
    reader.net_rates(c.second, 5 * s + c.dt_ns, h2);
    EXPECT_EQ(h2.net_in_per_sec, c.in) << c.name;
    EXPECT_EQ(h2.net_out_per_sec, c.out) << c.name;
  }
  // Failed counters forget the previous ones: the next reading starts over.
  HostReader reader;
  // If the counters from time 0 were kept past the failure, the last call would find a gain of
  // 2000 over 2 s and report 1000 a second.
  HostState h;
  reader.net_rates(first, 0, h);
  reader.net_rates(std::nullopt, s, h);
  reader.net_rates(Counters{{2, 3000, 900}}, 2 * s, h);
  EXPECT_FALSE(h.net_in_per_sec);
}

TEST(GpuFractionTest, PercentOrHundredMillionths) {
  struct Case {
    std::int64_t value;
    float fraction;
  };
  // Values up to 100 are percent; larger ones are divided by 100,000,000, so 50,000,000 is 0.5 and
  // 450,000,000 would be 4.5 but is capped at 1. Negative values become 0.
  const Case cases[] = {{45, 0.45f}, {100, 1.0f}, {450'000'000, 1.0f}, {50'000'000, 0.5f}, {-5, 0.0f}, {0, 0.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(gpu::utilization_fraction(c.value), c.fraction) << c.value;
}

TEST(GpuEngineTimeTest, FractionOfTheTimeThatPassed) {
  using Status = sys::GpuTimes::Status;
  constexpr std::int64_t s = 1'000'000'000;
  // One object serves the whole sequence: each call is measured against the one before it, so the
  // order of the calls below matters.
  gpu::EngineTimeUtilization u;
  EXPECT_EQ(u.update({Status::Measured, {{10, 5 * s}}}, 100 * s), std::nullopt) << "first reading";
  // pid 10 gained 0.5 s in 2 s; pid 11 is new and brings its whole past; pid 12 vanished.
  EXPECT_FLOAT_EQ(u.update({Status::Measured, {{10, 5 * s + s / 2}, {11, 50 * s}}}, 102 * s).value_or(-1), 0.25f);
  // pid 10 restarted on the same number (its counter went down): no gain; 11 ran 3 engines flat out.
  EXPECT_FLOAT_EQ(u.update({Status::Measured, {{10, 1}, {11, 53 * s}}}, 103 * s).value_or(-1), 1.0f);
  // A reading without counters gives no fraction and also drops the stored times, which is why the
  // measured one after it counts as a first reading.
  EXPECT_EQ(u.update({Status::NoCounters, {}}, 104 * s), std::nullopt);
  EXPECT_EQ(u.update({Status::Measured, {{11, 60 * s}}}, 105 * s), std::nullopt) << "starts over";
  // The clock has not moved since the previous call, so there is no interval to divide by.
  EXPECT_EQ(u.update({Status::Measured, {{11, 60 * s}}}, 105 * s), std::nullopt) << "no time passed";
}

TEST(ThermalStateTest, TripsAndThrottling) {
  using P = sys::ThermalPressure;
  struct Case {
    P trips;
    bool throttled;
    ThermalState state;
  };
  // Throttling raises the state to at least Serious, even when the trips are Unknown, but never
  // lowers it: Critical stays Critical.
  const Case cases[] = {{P::Unknown, false, ThermalState::Unknown},   {P::Nominal, false, ThermalState::Nominal},
                        {P::Fair, false, ThermalState::Fair},         {P::Serious, false, ThermalState::Serious},
                        {P::Critical, false, ThermalState::Critical}, {P::Unknown, true, ThermalState::Serious},
                        {P::Fair, true, ThermalState::Serious},       {P::Critical, true, ThermalState::Critical}};
  for (const auto& c : cases) {
    EXPECT_EQ(thermal_state_of(c.trips, c.throttled), c.state)
        << static_cast<int>(c.trips) << " throttled " << c.throttled;
  }
}

TEST(BatteryFormulaTest, CapacitiesCurrentAndFlags) {
  using S = sys::ChargeState;
  struct Case {
    const char* name;
    sys::BatteryFacts facts;
    std::uint32_t capacity;
    std::uint32_t max_capacity;
    std::uint32_t voltage;
    std::int32_t amperage;
    bool charging;
    bool external;
  };
  // 3000 mAh of 4000 at 12 V; 6 W of flow is 500 mA.
  const double e = 3.0 * 3600 * 12;
  // Energy is in joules: 4 Ah × 3600 s × 12 V = 172,800 J, which divided by 12 V and by 3.6 gives
  // back 4000 mAh.
  const double full = 4.0 * 3600 * 12;
  // The flow is given without a sign; the charge state supplies it, positive for Charging and Full
  // and negative for the rest. Only Discharging means no external power. In the "no voltage" case
  // 36 J / 3.6 is 10 and 0.5 W over 1 V is 500 mA, while the voltage is still reported as 0. Huge
  // values stop at the limits of their types, and the current is limited before its sign is
  // applied, hence -INT32_MAX and not INT32_MIN.
  const Case cases[] = {
      {"discharging", {12.0, e, full, 6.0, S::Discharging, {}, {}}, 3000, 4000, 12000, -500, false, false},
      {"charging", {12.0, e, full, 6.0, S::Charging, {}, {}}, 3000, 4000, 12000, 500, true, true},
      {"full", {12.0, e, full, 6.0, S::Full, {}, {}}, 3000, 4000, 12000, 500, false, true},
      {"unknown", {12.0, e, full, 6.0, S::Unknown, {}, {}}, 3000, 4000, 12000, -500, false, true},
      {"empty", {12.0, e, full, 6.0, S::Empty, {}, {}}, 3000, 4000, 12000, -500, false, true},
      // Without a voltage the divisions use 1 V: the capacities come out in mWh.
      {"no voltage", {0.0, 36.0, 72.0, 0.5, S::Discharging, {}, {}}, 10, 20, 0, -500, false, false},
      {"negative energy", {12.0, -5.0, full, 0.0, S::Discharging, {}, {}}, 0, 4000, 12000, 0, false, false},
      {"huge", {0.0, 1e30, 1e30, 1e30, S::Charging, {}, {}}, UINT32_MAX, UINT32_MAX, 0, INT32_MAX, true, true},
      {"huge, discharging", {0.0, 1e30, 1e30, 1e30, S::Discharging, {}, {}}, UINT32_MAX, UINT32_MAX, 0, -INT32_MAX,
       false, false},
  };
  for (const auto& c : cases) {
    const auto b = battery_state_of(c.facts, 1700000000);
    EXPECT_EQ(b.current_capacity, c.capacity) << c.name;
    EXPECT_EQ(b.max_capacity, c.max_capacity) << c.name;
    EXPECT_EQ(b.voltage, c.voltage) << c.name;
    EXPECT_EQ(b.amperage, c.amperage) << c.name;
    EXPECT_EQ(b.is_charging, c.charging) << c.name;
    EXPECT_EQ(b.external_connected, c.external) << c.name;
    EXPECT_EQ(b.timestamp, 1700000000u);
  }
  sys::BatteryFacts f;
  f.temperature_celsius = 31.5;
  f.cycle_count = 7;
  EXPECT_EQ(battery_state_of(f, 0).temperature, 31.5);
  EXPECT_EQ(battery_state_of(f, 0).cycle_count, 7u);
  // A temperature that is not finite is reported as missing, whereas a missing cycle count becomes
  // 0, because that result has no empty state.
  f.temperature_celsius = std::numeric_limits<double>::infinity();
  f.cycle_count.reset();
  EXPECT_EQ(battery_state_of(f, 0).temperature, std::nullopt);
  EXPECT_EQ(battery_state_of(f, 0).cycle_count, 0u);
}

}  // namespace
}  // namespace ondac::platform
