// The menu-bar readings: texts, levels at their inclusive thresholds, fractions, series.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ondara/model/tray/menu_bar_snapshot.hpp"

namespace ondara::model {
namespace {

using I = MenuBarItem;

// Baseline that the tests alter one aspect at a time. Battery, GPU and temperature are left unset,
// so their readings are absent unless a test supplies them; system is set, which the case lambdas
// below need before they write through it.
MenuBarInputs current_inputs() {
  MenuBarInputs in;
  in.current = true;
  in.busy_pct = 37.5;
  in.worst = Level::Warning;
  SystemState s;
  s.total_ram = 100;
  s.available_ram = 59;
  s.memory_pressure_level = 1;
  s.disk_free = 30'000'000'000ULL;
  s.disk_total = 200'000'000'000ULL;
  s.net_in_per_sec = 1000;
  s.net_out_per_sec = 10;
  s.cpu = MachineLoad{1, 10, 3.7, {0.5, 0.2}};
  in.system = s;
  in.io_rate = 1000;
  return in;
}

// A new history for each call keeps samples of one case out of the next.
MenuBarReading reading_of(const MenuBarInputs& in, I item) {
  MenuBarHistory h;
  return h.sample(in).reading(item);
}

TEST(MenuBarCompact, StepsBy1024) {
  // The unit changes at 1000 but the division is by 1024, so 1000 gives 0.98 and prints as "1.0K".
  // One decimal is kept below ten: 10137 / 1024 is 9.9, while 10240 gives a plain 10. T is the
  // last unit, so 2048 of them stay "2048T". Negative values count as zero, and values that are
  // not finite become the dash.
  const std::pair<double, const char*> cases[] = {
      {0, "0B"},           {-5, "0B"},          {999, "999B"},     {999.4, "999B"},
      {1000, "1.0K"},      {10137, "9.9K"},     {10240, "10K"},    {1'572'864, "1.5M"},
      {2048.0 * 1099511627776.0, "2048T"},    {std::nan(""), "\u2014"},
      {std::numeric_limits<double>::infinity(), "\u2014"}};
  for (auto [value, want] : cases) EXPECT_EQ(menu_bar::compact(value), want) << value;
  // The rate form completes the unit: "1.0K" gains "B/s", whereas "999B" already ends in its B and
  // gains just "/s".
  EXPECT_EQ(menu_bar::compact_rate(1000), "1.0KB/s");
  EXPECT_EQ(menu_bar::compact_rate(999), "999B/s");
}

TEST(MenuBarSnapshot, PlaceholderForAMissingReading) {
  const MenuBarSnapshot empty;
  const auto r = empty.reading(I::Disk);
  EXPECT_EQ(r.text, "\u2014");
  EXPECT_EQ(r.alert, "Disk space \u2014");
  EXPECT_FALSE(r.fraction);
  EXPECT_EQ(r.level, Level::Normal);
}

TEST(MenuBarSnapshot, StaleHealthGivesOnlyTheGauge) {
  MenuBarHistory h;
  // This first, current sample puts 37.5 into the series. Without it the later check could not
  // tell a series that is kept from one that is cleared.
  h.sample(current_inputs());
  auto in = current_inputs();
  in.current = false;
  in.busy_pct.reset();
  in.network = NetworkHealth{"broken", std::nullopt, std::nullopt};
  // Supplied on purpose along with the system data still in the inputs: once current is false,
  // none of it may turn into a reading.
  in.battery = BatteryState{50, 100, 0, 0, false, false, std::nullopt, 0, 1};
  const auto snap = h.sample(in);
  EXPECT_FALSE(snap.current);
  ASSERT_EQ(snap.readings.size(), 1u);
  const auto& load = snap.readings.at(I::Load);
  EXPECT_EQ(load.text, "\u2014");
  EXPECT_EQ(load.alert, "CPU \u2014");
  // The inputs still say Warning, but a stale condition must not colour the gauge.
  EXPECT_EQ(load.level, Level::Normal);
  EXPECT_EQ(load.history, (std::vector<double>{37.5}));  // nothing appended
  EXPECT_TRUE(snap.core_loads.empty());
  EXPECT_FALSE(snap.busy_cores);
  EXPECT_FALSE(snap.battery_percent);
  EXPECT_TRUE(snap.net_warning);  // read even when stale
  EXPECT_EQ(snap.network_history.size(), 1u);
}

TEST(MenuBarSnapshot, ReadingsOfACurrentSample) {
  const auto in = current_inputs();
  MenuBarHistory h;
  const auto snap = h.sample(in);
  EXPECT_TRUE(snap.current);
  // Load and Cpu have different sources. Load rounds busy_pct, 37.5, half away from zero to 38;
  // Cpu divides 3.7 busy cores by 10 and gets 37. The Warning on Load comes from worst, not from
  // its figure.
  EXPECT_EQ(snap.reading(I::Load).text, "38%");
  EXPECT_EQ(snap.reading(I::Load).alert, "CPU 38% busy");
  EXPECT_EQ(snap.reading(I::Load).level, Level::Warning);
  EXPECT_EQ(snap.reading(I::Cpu).text, "37%");
  EXPECT_EQ(snap.reading(I::Cpu).alert, "CPU 37%");
  EXPECT_EQ(snap.reading(I::Mem).text, "41%");
  EXPECT_EQ(snap.reading(I::Mem).alert, "Memory 41%");
  // The text is the free space in binary units: 30,000,000,000 / 2^30 is 27.9, rounded to 28.
  EXPECT_EQ(snap.reading(I::Disk).text, "28G");
  EXPECT_EQ(snap.reading(I::Disk).level, Level::Normal);
  EXPECT_EQ(snap.reading(I::Io).text, "1.0K/s");
  EXPECT_EQ(snap.reading(I::Net).text, "1.0KB/s");
  EXPECT_EQ(snap.reading(I::Net).alert, "Network 1000 B/s");
  EXPECT_EQ(snap.core_loads, (std::vector<double>{0.5, 0.2}));
  EXPECT_EQ(snap.busy_cores, 3.7);
  EXPECT_EQ(snap.net_in, 1000);
  // An item without input has no map entry at all; the placeholder is made only when reading() is
  // asked for it.
  EXPECT_FALSE(snap.readings.contains(I::Bat));
  EXPECT_FALSE(snap.readings.contains(I::Gpu));
  EXPECT_FALSE(snap.readings.contains(I::Temp));
}

// Where the popup has room, the disk and network rates are written as the window writes them (the
// Disk tile's "110.5 MB/s"), not in the strip's compact "110M/s"; other items keep their text, and
// a rate that is not read is the placeholder.
TEST(MenuBarSnapshot, RowTextsWriteRatesAsTheWindowDoes) {
  auto in = current_inputs();
  // Just under 110.5 * 1,048,576, so the compact form rounds down to 110 while the row text keeps
  // one decimal and shows 110.5.
  in.io_rate = 115'867'238;
  MenuBarHistory h;
  const auto snap = h.sample(in);
  EXPECT_EQ(snap.reading(I::Io).text, "110M/s");
  EXPECT_EQ(menu_bar::row_text(I::Io, snap), "110.5 MB/s");
  EXPECT_EQ(menu_bar::row_text(I::Net, snap), "1000 B/s");
  EXPECT_EQ(menu_bar::row_text(I::Mem, snap), "41%");
  // The same history is used again, with inputs that hold no rates: the earlier figures must not
  // linger in the new snapshot.
  const auto stale = h.sample(MenuBarInputs{});
  EXPECT_EQ(menu_bar::row_text(I::Io, stale), "\u2014");
  EXPECT_EQ(menu_bar::row_text(I::Net, stale), "\u2014");
}

TEST(MenuBarSnapshot, LevelsAtTheirInclusiveThresholds) {
  struct Case {
    const char* what;
    I item;
    std::function<void(MenuBarInputs&)> set;
    Level want;
    const char* text;
  };
  // With 100 cores the number of busy cores equals the percentage.
  const auto cpu_pct = [](double pct) {
    return [pct](MenuBarInputs& in) { in.system->cpu = MachineLoad{1, 100, pct, {}}; };
  };
  // Free space is judged by bytes as well as by share: 15 GB of 100 warns, while 30 GB of 200,
  // also 15 %, does not. Low limits are strict, so exactly 20,000,000,000 is still normal. The
  // inner lambdas copy their captures because these parameters are gone by the time a case runs.
  const auto disk = [](std::uint64_t free, std::uint64_t total) {
    return [=](MenuBarInputs& in) {
      in.system->disk_free = free;
      in.system->disk_total = total;
    };
  };
  const auto temp = [](double t) { return [t](MenuBarInputs& in) { in.system->cpu_temp_celsius = t; }; };
  const auto gpu = [](double f) { return [f](MenuBarInputs& in) { in.system->gpu_utilization = f; }; };
  const auto io = [](double r) { return [r](MenuBarInputs& in) { in.io_rate = r; }; };
  // Each direction has its own limits and either can raise the level, but the text shows only the
  // download. An upload of 25 MiB/s therefore warns beside "0B/s".
  const auto net = [](double down, double up) {
    return [=](MenuBarInputs& in) {
      in.system->net_in_per_sec = down;
      in.system->net_out_per_sec = up;
    };
  };
  // The pressure value is a code, not a scale: 2 warns and 4 is critical, but 3 between them is
  // normal.
  const auto pressure = [](std::int64_t p) {
    return [p](MenuBarInputs& in) { in.system->memory_pressure_level = p; };
  };
  constexpr double MiB = 1'048'576;
  // Levels come from the unrounded value, so 79.9 prints as "80%" and is still normal, as is 89.5
  // printed as 90 degrees. A disk total of 0 leaves no share to compute, and the free bytes alone
  // decide. A figure that is not finite raises no level.
  const Case cases[] = {
      {"cpu 79.9", I::Cpu, cpu_pct(79.9), Level::Normal, "80%"},
      {"cpu 80", I::Cpu, cpu_pct(80), Level::Warning, "80%"},
      {"cpu 95", I::Cpu, cpu_pct(95), Level::Critical, "95%"},
      {"cpu 0.5 halves away", I::Cpu, cpu_pct(0.5), Level::Normal, "1%"},
      {"disk 9,999,999,999 of a huge disk", I::Disk, disk(9'999'999'999ULL, 10'000'000'000'000ULL),
       Level::Critical, "9.3G"},
      {"disk 15 GB of 100", I::Disk, disk(15'000'000'000ULL, 100'000'000'000ULL), Level::Warning,
       "14G"},
      {"disk 30 GB of 200", I::Disk, disk(30'000'000'000ULL, 200'000'000'000ULL), Level::Normal, "28G"},
      {"disk 4.9 % of a huge disk", I::Disk, disk(49'000'000'000ULL, 1'000'000'000'000ULL),
       Level::Critical, "46G"},
      {"disk 20,000,000,000 of a huge disk", I::Disk, disk(20'000'000'000ULL, 100'000'000'000ULL),
       Level::Normal, "19G"},
      {"disk total 0", I::Disk, disk(20'000'000'000ULL, 0), Level::Normal, "19G"},
      {"temp 89.5", I::Temp, temp(89.5), Level::Normal, "90\u00b0"},
      {"temp 90", I::Temp, temp(90), Level::Warning, "90\u00b0"},
      {"temp 100", I::Temp, temp(100), Level::Critical, "100\u00b0"},
      {"gpu 0.8", I::Gpu, gpu(0.8), Level::Warning, "80%"},
      {"gpu 0.95", I::Gpu, gpu(0.95), Level::Critical, "95%"},
      {"io 100 MiB/s", I::Io, io(100 * MiB), Level::Warning, "100M/s"},
      {"io 400 MiB/s", I::Io, io(400 * MiB), Level::Critical, "400M/s"},
      {"net up 25 MiB/s", I::Net, net(0, 25 * MiB), Level::Warning, "0B/s"},
      {"net down 100 MiB/s", I::Net, net(100 * MiB, 0), Level::Critical, "100MB/s"},
      {"pressure 2", I::Mem, pressure(2), Level::Warning, "41%"},
      {"pressure 4", I::Mem, pressure(4), Level::Critical, "41%"},
      {"pressure 3", I::Mem, pressure(3), Level::Normal, "41%"},
      {"cpu not finite", I::Cpu, cpu_pct(std::nan("")), Level::Normal, "\u2014"},
  };
  for (const auto& c : cases) {
    auto in = current_inputs();
    c.set(in);
    const auto r = reading_of(in, c.item);
    EXPECT_EQ(r.level, c.want) << c.what;
    EXPECT_EQ(r.text, c.text) << c.what;
  }
}

// The condition gauge and the CPU item show the same figure: at 100 % both are red, though the
// settled conditions are still at warning (or calm) while the load has yet to hold a minute.
TEST(MenuBarSnapshot, TheGaugeIsNeverCalmerThanTheCpuFigureItShows) {
  struct Case {
    double pct;
    Level worst;
    Level want;
  };
  const Case cases[] = {
      {100, Level::Warning, Level::Critical}, {100, Level::Normal, Level::Critical}, {85, Level::Normal, Level::Warning},
      {37.5, Level::Warning, Level::Warning},  // the conditions stay what they are below the CPU's own
      {37.5, Level::Normal, Level::Normal},
  };
  for (const auto& c : cases) {
    auto in = current_inputs();
    // Load reads busy_pct and Cpu reads the machine load, so both must be set for the two items to
    // show the same figure. The gauge then takes the worse of worst and the CPU's own level: 85
    // with Normal gives Warning.
    in.busy_pct = c.pct;
    in.worst = c.worst;
    in.system->cpu = MachineLoad{1, 100, c.pct, {}};
    MenuBarHistory h;
    const auto snap = h.sample(in);
    EXPECT_EQ(snap.reading(I::Load).level, c.want) << c.pct;
    // The comparison relies on the Level enumerators being declared in rising severity.
    EXPECT_GE(snap.reading(I::Load).level, snap.reading(I::Cpu).level) << c.pct;
  }
}

TEST(MenuBarSnapshot, TemperatureAlertAndGpuFraction) {
  auto in = current_inputs();
  in.system->cpu_temp_celsius = 89.5;
  in.system->gpu_utilization = 0.25;
  MenuBarHistory h;
  const auto snap = h.sample(in);
  EXPECT_EQ(snap.reading(I::Temp).alert, "CPU 90 \u00b0C");
  EXPECT_EQ(snap.reading(I::Temp).history, (std::vector<double>{89.5}));
  EXPECT_FALSE(snap.reading(I::Temp).fraction);
  EXPECT_EQ(snap.reading(I::Gpu).fraction, 0.25);
  EXPECT_EQ(snap.reading(I::Gpu).alert, "GPU 25%");
}

TEST(MenuBarSnapshot, Battery) {
  struct Case {
    const char* what;
    BatteryState battery;
    const char* text;
    const char* alert;
    Level level;
    double percent;
  };
  // Mind the order: this helper takes external before charging, while BatteryState takes charging
  // first.
  const auto bat = [](std::uint32_t cur, std::uint32_t max, bool external, bool charging) {
    return BatteryState{cur, max, 0, 0, charging, external, std::nullopt, 0, 1};
  };
  // The percentage is cut, not rounded: 199 of 1000 is 19.9 and reads "19%", so a warning never
  // stands beside "20%". Low levels apply only off external power. A maximum of 0 counts as 0 %
  // instead of dividing by it, which is critical on battery and normal on power.
  const Case cases[] = {
      {"99.4 on power", bat(994, 1000, true, false), "Full", "Battery 99%", Level::Normal, 99.4},
      {"98.9 on power", bat(989, 1000, true, true), "98%", "Battery 98%", Level::Normal, 98.9},
      {"9.9 on battery", bat(99, 1000, false, false), "9%", "Battery 9%", Level::Critical, 9.9},
      {"19.9 on battery", bat(199, 1000, false, false), "19%", "Battery 19%", Level::Warning, 19.9},
      {"20 on battery", bat(200, 1000, false, false), "20%", "Battery 20%", Level::Normal, 20},
      {"maximum 0", bat(50, 0, false, false), "0%", "Battery 0%", Level::Critical, 0},
      {"maximum 0 on power", bat(50, 0, true, false), "0%", "Battery 0%", Level::Normal, 0},
  };
  for (const auto& c : cases) {
    auto in = current_inputs();
    in.battery = c.battery;
    MenuBarHistory h;
    const auto snap = h.sample(in);
    const auto r = snap.reading(I::Bat);
    EXPECT_EQ(r.text, c.text) << c.what;
    EXPECT_EQ(r.alert, c.alert) << c.what;
    EXPECT_EQ(r.level, c.level) << c.what;
    // A tolerance is needed because the expected value is itself the result of a floating-point
    // division.
    EXPECT_NEAR(*r.fraction, c.percent / 100, 1e-12) << c.what;
    EXPECT_NEAR(*snap.battery_percent, c.percent, 1e-9) << c.what;
    EXPECT_EQ(snap.battery_charging, c.battery.is_charging) << c.what;
    EXPECT_EQ(snap.battery_external_connected, c.battery.external_connected) << c.what;
  }
}

// "No battery" is the daemon's word while its status is current; a reading or stale data never is.
TEST(MenuBarSnapshot, NoBatteryOnlyWhileCurrentAndWithoutAReading) {
  auto in = current_inputs();
  in.no_battery = true;
  MenuBarHistory h;
  EXPECT_TRUE(h.sample(in).no_battery);
  in.current = false;
  EXPECT_FALSE(h.sample(in).no_battery);
  in = current_inputs();
  EXPECT_FALSE(h.sample(in).no_battery);
  // Here a reading and the no_battery flag contradict each other, and the reading wins.
  in.battery = BatteryState{500, 1000, 0, 0, false, false, std::nullopt, 0, 1};
  in.no_battery = true;
  const auto snap = h.sample(in);
  EXPECT_FALSE(snap.no_battery);
  EXPECT_EQ(snap.reading(I::Bat).text, "50%");
}

TEST(MenuBarSnapshot, CoreLoadsFallBackToTheBreakdown) {
  auto in = current_inputs();
  // The list of core loads is empty, so the breakdown supplies one averaged value, 2.5 / 10 =
  // 0.25. Total and percentage still come from this machine load: 2.0 / 10 is 20 %.
  in.system->cpu = MachineLoad{1, 10, 2.0, {}};
  CpuBreakdown b;
  b.cores = 10;
  b.busy_cores = 2.5;
  in.breakdown = b;
  MenuBarHistory h;
  auto snap = h.sample(in);
  EXPECT_EQ(snap.core_loads, (std::vector<double>{0.25}));
  EXPECT_EQ(snap.busy_cores, 2.0);  // the machine load first
  EXPECT_EQ(snap.reading(I::Cpu).text, "20%");
  in.system->cpu.reset();
  b.cores = 0;
  b.busy_cores = 3;
  // The inputs hold a copy of b, so the changed values must be assigned again.
  in.breakdown = b;
  snap = h.sample(in);
  EXPECT_EQ(snap.core_loads, (std::vector<double>{1.0}));  // clamped, divided by at least 1
  EXPECT_EQ(snap.reading(I::Cpu).text, "300%");
  EXPECT_EQ(snap.reading(I::Cpu).fraction, 3.0);  // not clamped
}

TEST(MenuBarHistory, SeriesAreBoundedAt48) {
  MenuBarHistory h;
  auto in = current_inputs();
  MenuBarSnapshot snap;
  // The 49 samples carry 0 to 48, one more than fits; the oldest, 0, drops out and the series runs
  // from 1 to 48.
  for (int i = 0; i < 49; ++i) {
    in.busy_pct = i;
    snap = h.sample(in);
  }
  const auto& series = snap.reading(I::Load).history;
  ASSERT_EQ(series.size(), 48u);
  EXPECT_EQ(series.front(), 1);
  EXPECT_EQ(series.back(), 48);
  // Traffic is the same in all samples, so this also shows that equal neighbours are not merged.
  EXPECT_EQ(snap.network_history.size(), 48u);
  EXPECT_TRUE(snap.reading(I::Disk).history.empty());  // disk never appends
}

TEST(MenuBarHistory, AdoptAndPayload) {
  MenuBarHistory h;
  // The two network keys are present even when empty, whereas items appear in the payload only
  // once they have a series.
  const auto fresh = h.payload();
  EXPECT_EQ(fresh.size(), 2u);
  EXPECT_TRUE(fresh.at("net.down").empty());
  EXPECT_TRUE(fresh.at("net.up").empty());

  MenuBarSnapshot snap;
  std::vector<double> sixty(60);
  for (int i = 0; i < 60; ++i) sixty[i] = i;
  // Each entry tests one rule. Of sixty values the last 48 stay, so the series starts at 12. The
  // value that is not a number is removed. Ten download values against nine upload values cannot
  // be paired, so both are dropped. The unknown key "fan" is ignored.
  h.adopt({{"cpu", sixty},
           {"disk", {1, std::nan(""), 2}},
           {"net.down", std::vector<double>(10, 1)},
           {"net.up", std::vector<double>(9, 1)},
           {"fan", {1}}},
          snap);
  ASSERT_EQ(snap.reading(I::Cpu).history.size(), 48u);
  EXPECT_EQ(snap.reading(I::Cpu).history.front(), 12);
  EXPECT_EQ(snap.reading(I::Cpu).text, "\u2014");  // a placeholder carries the series
  EXPECT_EQ(snap.reading(I::Disk).history, (std::vector<double>{1, 2}));
  EXPECT_TRUE(snap.network_history.empty());
  h.adopt({{"net.down", {1, 2}}, {"net.up", {3, 4}}}, snap);
  // The two arrays are joined index by index, download first.
  EXPECT_EQ(snap.network_history, (std::vector<NetworkTrafficSample>{{1, 3}, {2, 4}}));

  const auto payload = h.payload();
  // The second adopt() did not name "cpu", and its series from the first call is still there.
  EXPECT_EQ(payload.at("cpu").size(), 48u);
  EXPECT_EQ(payload.at("net.up"), (std::vector<double>{3, 4}));
  EXPECT_FALSE(payload.contains("fan"));
  // The next sample keeps the adopted disk series although disk never appends.
  auto in = current_inputs();
  EXPECT_EQ(h.sample(in).reading(I::Disk).history, (std::vector<double>{1, 2}));
}

TEST(StatusItemStart, DataOrThirtySeconds) {
  // The second argument is the waiting time in seconds. The limit is inclusive, and it matters
  // only while there is no data.
  EXPECT_FALSE(StatusItemStart::should_show(false, 29.9));
  EXPECT_TRUE(StatusItemStart::should_show(false, 30));
  EXPECT_TRUE(StatusItemStart::should_show(true, 0));
}

}  // namespace
}  // namespace ondara::model
