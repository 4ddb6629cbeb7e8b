// The header's machine summary: pills, their order, the rows of each tier, the tier for a width
// and the RAM strip.
#include <gtest/gtest.h>

#include "ondara/model/kit/format.hpp"
#include "ondara/model/kit/machine_texts.hpp"
#include "ondara/model/monitor/system_summary.hpp"

namespace ondara::model {
namespace {

using namespace SystemSummary;

constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;
// Signed, unlike kGiB, because it scales the swap growth, which is a difference.
constexpr std::int64_t kMiB = 1024 * 1024;

// The baseline for the tests below: its figures flag no pill, and each test changes only the
// fields it is about. RAM in use is 16 - 6 = 10 GiB and swap use is 1 of 4 GiB.
SystemState calm_state() {
  SystemState s;
  s.total_ram = 16 * kGiB;
  s.available_ram = 6 * kGiB;
  s.swap_total = 4 * kGiB;
  s.swap_used = kGiB;
  s.load_avg = {2.44, 2.0, 1.0};
  s.logical_cores = 8;
  s.memory_pressure_level = 1;
  s.cpu_temp_celsius = 55;
  s.gpu_utilization = 0.1;
  s.thermal_state = ThermalState::Nominal;
  return s;
}

// Reduces pills to their ids so that a test can compare which pills are there and in what order,
// apart from their texts.
std::vector<std::string> ids(const std::vector<Pill>& pills) {
  std::vector<std::string> out;
  for (const auto& p : pills) out.push_back(p.id);
  return out;
}

TEST(SystemSummary, CalmStateBuildsEveryPillInOrder) {
  // pills() returns the build order, so the indexes below are load 0, pressure 1 and swap 2. With
  // nothing flagged, sorted() leaves that order as it is. The second argument is the swap growth;
  // without it the swap help says it is still measuring.
  const auto p = pills(calm_state(), std::nullopt);
  EXPECT_EQ(ids(sorted(p)), (std::vector<std::string>{"load", "pressure", "swap", "temp", "gpu", "thermal"}));
  EXPECT_EQ(p[0].value, "2.4");
  EXPECT_EQ(p[1].value, "Normal");
  EXPECT_EQ(p[2].value, format::gigabytes(kGiB) + " \u00b7 25%");
  EXPECT_NE(p[2].help.find("Trend: measuring (5 min)."), std::string::npos);
  EXPECT_TRUE(p[0].help.starts_with("Load average over 1 minute: 2.4 threads on 8 cores. Linux also"));
  for (const auto& pill : p) EXPECT_TRUE(pill.known) << pill.id;
}

TEST(SystemSummary, MissingFiguresLeavePillsOutOrNeutral) {
  auto s = calm_state();
  s.swap_total = 0;
  s.cpu_temp_celsius.reset();
  s.gpu_utilization.reset();
  s.memory_pressure_level.reset();
  s.logical_cores.reset();
  s.thermal_state = ThermalState::Unknown;
  const auto p = pills(s, std::nullopt);
  // Swap without a total, and temperature, GPU and thermal state without a figure, lose their
  // pills. Load and pressure remain.
  EXPECT_EQ(ids(p), (std::vector<std::string>{"load", "pressure"})) << "no \"Thermal ?\" without thermal zones";
  // The load figure itself is there, but without a core count there is nothing to judge it
  // against, so the pill is marked as not known.
  EXPECT_FALSE(p[0].known);
  EXPECT_TRUE(p[0].help.starts_with("Load average over 1 minute: 2.4 threads. Linux")) << p[0].help;
  EXPECT_EQ(p[1].value, "?");
  EXPECT_FALSE(p[1].known);
}

TEST(SystemSummary, GpuCutButLevelledOnTheRawValueAndSwapRounded) {
  // 0.799 shows as 79% and 0.949 as 94%, because the percentage is cut, while the level comes from
  // the fraction itself. The pairs bracket the steps: Warning starts above 0.799 and no later than
  // 0.8, Critical above 0.949 and no later than 0.96.
  const std::tuple<double, std::string, Level> gpu[] = {
      {0.799, "79%", Level::Normal}, {0.8, "80%", Level::Warning}, {0.96, "96%", Level::Critical},
      {0.949, "94%", Level::Warning}};
  for (const auto& [fraction, value, level] : gpu) {
    auto s = calm_state();
    s.gpu_utilization = fraction;
    const auto p = pills(s, std::nullopt);
    // Index 4 is the GPU only while the calm state supplies load, pressure, swap and temperature
    // before it.
    EXPECT_EQ(p[4].value, value);
    EXPECT_EQ(p[4].level, level) << fraction;
  }
  // The first number counts eighths of the swap total: 1 of 8 is 12.5% and shows as 13%. Zero use
  // still gives a pill, since only a zero total removes it.
  const std::pair<std::uint64_t, std::string> swap[] = {{4, "50%"}, {1, "13%"}, {3, "38%"}, {0, "0%"}};
  for (const auto& [eighths, pct] : swap) {  // 12.5 % and 37.5 % round away from zero
    auto s = calm_state();
    s.swap_total = 8 * kGiB;
    s.swap_used = eighths * kGiB;
    const auto value = pills(s, std::nullopt)[2].value;
    EXPECT_TRUE(value.ends_with(" \u00b7 " + pct)) << value;
  }
}

TEST(SystemSummary, SwapGrowthColoursAndExplainsThePill) {
  // Swap use is still only 25% here; the growth of 300 MiB alone raises the level. The text
  // divides by 1,048,576 and so says 300 MB.
  const auto p = pills(calm_state(), 300 * kMiB);
  EXPECT_EQ(p[2].level, Level::Warning);
  EXPECT_NE(p[2].help.find("Last 5 min: +300 MB."), std::string::npos) << p[2].help;
}

TEST(SystemSummary, RowsByTier) {
  auto s = calm_state();
  s.gpu_utilization = 0.96;
  s.thermal_state = ThermalState::Serious;
  // The flagged pills move to the front and the others keep their build order behind them.
  const auto two_flagged = sorted(pills(s, std::nullopt));
  EXPECT_EQ(ids(two_flagged),
            (std::vector<std::string>{"gpu", "thermal", "load", "pressure", "swap", "temp"}));
  EXPECT_EQ(ids(row(two_flagged, Tier::Reduced)),
            (std::vector<std::string>{"gpu", "thermal", "load", "pressure", "swap"}));
  // Here the result is the front two of the row, so the pills must go through sorted() first: in
  // build order the flagged GPU and thermal pills stand last.
  EXPECT_EQ(ids(row(two_flagged, Tier::Minimal)), (std::vector<std::string>{"gpu", "thermal"}));

  const auto calm = sorted(pills(calm_state(), std::nullopt));
  EXPECT_EQ(ids(row(calm, Tier::Minimal)), (std::vector<std::string>{"load", "pressure"}));
  EXPECT_EQ(ids(row(calm, Tier::Full)), ids(calm));
  EXPECT_TRUE(has_strip(Tier::Full));
  EXPECT_FALSE(has_strip(Tier::Reduced));
}

TEST(SystemSummary, TierFromWidths) {
  // The widths that Full, Reduced and Minimal need, in that order. An exact fit is enough, so 1200
  // is Full and 1199 is not; 100 is below even the 300 of Minimal, which remains the last resort.
  const double widths[3] = {1200, 700, 300};
  const std::pair<double, Tier> cases[] = {
      {1600, Tier::Full}, {1200, Tier::Full}, {1199, Tier::Reduced}, {700, Tier::Reduced},
      {500, Tier::Minimal}, {100, Tier::Minimal}};
  for (const auto& [available, tier] : cases) EXPECT_EQ(tier_for(available, widths), tier) << available;
}

TEST(SystemSummary, RamInUseAndPercentNeverWrapOrGoNegative) {
  auto s = calm_state();
  EXPECT_EQ(ram_in_use(s), 10 * kGiB);
  // One byte more available than the total: an unsigned subtraction would wrap to almost 2^64, so
  // the result has to be clamped to 0.
  s.available_ram = s.total_ram + 1;
  EXPECT_EQ(ram_in_use(s), 0u);
  EXPECT_EQ(unavailable_ram_pct(s), 0);
  EXPECT_NE(pills(s, std::nullopt)[1].help.find("RAM in use: " + format::gigabytes(0) + " of"),
            std::string::npos);
  EXPECT_EQ(strip_caption(s), "RAM 0% unavailable") << "no legend for parts the strip does not draw";
  s.available_ram = s.total_ram / 8 + 1;  // 87.49...% truncates
  EXPECT_EQ(strip_caption(s), "RAM 87% unavailable");
  // The legend names what is drawn, in Linux words: kernel memory, not "wired"; no compressed
  // part without zswap or zram.
  s.active_ram = 4 * kGiB;
  s.wired_ram = kGiB;
  s.compressed_ram = 0;
  EXPECT_EQ(strip_caption(s), "RAM 87% unavailable \u00b7 active / kernel");
  s.compressed_ram = kGiB;
  EXPECT_EQ(strip_caption(s), "RAM 87% unavailable \u00b7 active / kernel / compressed");
}

TEST(SystemSummary, StripSegments) {
  SystemState s;
  // With a total of 110, one byte equals one unit of strip width, which makes the positions below
  // easy to follow.
  s.total_ram = 110;
  EXPECT_TRUE(segments(s).empty());
  s.active_ram = 55;
  s.wired_ram = 0;  // left out like a missing one
  s.compressed_ram = 22;
  s.purgeable_ram = 11;
  const auto three = segments(s);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0], (SystemSummary::Segment{"Active", 55, SegmentColor::Blue, 0, 55}));
  // The last two numbers are position and width. A gap of 1 separates neighbours: 0 + 55 + 1 = 56,
  // then 56 + 22 + 1 = 79. The zero wired part leaves no gap behind.
  EXPECT_EQ(three[1], (SystemSummary::Segment{"Compressed", 22, SegmentColor::Purple, 56, 22}));
  EXPECT_EQ(three[2], (SystemSummary::Segment{"Purgeable", 11, SegmentColor::Green, 79, 11}));
  EXPECT_EQ(strip_tooltip(three), "Active: " + format::gigabytes(55) + "\nCompressed: " +
                                      format::gigabytes(22) + "\nPurgeable: " + format::gigabytes(11));
  s.total_ram = 0;
  // Without a total there is nothing to divide by, so a segment that is still returned must have
  // width 0.
  for (const auto& seg : segments(s)) EXPECT_EQ(seg.width, 0);
}

}  // namespace
}  // namespace ondara::model
