// Machine and process conditions: raw levels, settling, staleness and notification decisions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ondara/model/kit/alert_health.hpp"

namespace ondara::model {
namespace {

constexpr Level N = Level::Normal;
constexpr Level W = Level::Warning;
constexpr Level C = Level::Critical;

TEST(SystemLevels, EachReadingAtItsBoundaries) {
  struct Case {
    const char* what;
    Level got;
    Level want;
  };
  const std::vector<Case> cases{
      {"pressure none", SystemLevels::pressure(std::nullopt), N},
      {"pressure 1", SystemLevels::pressure(1), N},
      {"pressure 2", SystemLevels::pressure(2), W},
      {"pressure 3", SystemLevels::pressure(3), N},
      {"pressure 4", SystemLevels::pressure(4), C},
      {"swap none", SystemLevels::swap(std::nullopt), N},
      {"swap negative", SystemLevels::swap(-2'000'000'000), N},
      {"swap 268435455", SystemLevels::swap(268'435'455), N},
      {"swap 268435456", SystemLevels::swap(268'435'456), W},
      {"swap 1073741823", SystemLevels::swap(1'073'741'823), W},
      {"swap 1073741824", SystemLevels::swap(1'073'741'824), C},
      {"cpu 84.999", SystemLevels::cpu(84.999), N},
      {"cpu 85", SystemLevels::cpu(85), W},
      {"cpu 94.999", SystemLevels::cpu(94.999), W},
      {"cpu 95", SystemLevels::cpu(95), C},
      {"thermal nominal", SystemLevels::thermal(ThermalState::Nominal), N},
      {"thermal fair", SystemLevels::thermal(ThermalState::Fair), N},
      {"thermal serious", SystemLevels::thermal(ThermalState::Serious), W},
      {"thermal critical", SystemLevels::thermal(ThermalState::Critical), C},
      {"thermal unknown", SystemLevels::thermal(ThermalState::Unknown), N},
      {"temperature 89.9", SystemLevels::temperature(89.9), N},
      {"temperature 90", SystemLevels::temperature(90), W},
      {"temperature 100", SystemLevels::temperature(100), C},
      {"of at warning", level_of(10, 10, 20), W},
      {"of just below", level_of(9.999, 10, 20), N},
      {"of at critical", level_of(20, 10, 20), C},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  EXPECT_EQ(SystemLevels::swap_pct(1, 0), std::nullopt);
  EXPECT_DOUBLE_EQ(*SystemLevels::swap_pct(0, 8), 0);
  EXPECT_DOUBLE_EQ(*SystemLevels::swap_pct(2, 8), 25);
  EXPECT_TRUE(Level::Normal < Level::Warning && Level::Warning < Level::Critical);
}

TEST(ConditionKey, NamesAndLabels) {
  EXPECT_EQ(ConditionKey::system("Swap"), ConditionKey::kSwap);
  EXPECT_EQ(ConditionKey::process("yes"), "process:yes");
  EXPECT_TRUE(ConditionKey::is_system("system:CPU"));
  EXPECT_FALSE(ConditionKey::is_system("process:system:x"));
  EXPECT_EQ(ConditionKey::label("process:a:b"), "a:b");  // after the first colon only
  EXPECT_EQ(ConditionKey::label("plain"), "plain");
  EXPECT_EQ(ConditionKey::label("system:"), "");
}

SystemState state_at(std::uint64_t timestamp) {
  SystemState s;
  s.timestamp = timestamp;
  return s;
}

ProcessAlert alert(std::string name, Level level) {
  ProcessAlert a;
  a.name = std::move(name);
  a.level = level;
  return a;
}

TEST(AlertHealth, RawConditions) {
  // No state: only the processes count.
  EXPECT_EQ(AlertHealth::conditions(std::nullopt, 99, 2'000'000'000, {alert("a", W)}),
            (ConditionLevels{{"process:a", W}}));

  SystemState s = state_at(1000);
  s.memory_pressure_level = 4;
  s.thermal_state = ThermalState::Serious;
  // Without a busy share there is no CPU key; without a growth swap is normal; normal alerts add
  // nothing; a repeated name keeps its highest level, whichever order.
  EXPECT_EQ(AlertHealth::conditions(s, std::nullopt, std::nullopt,
                                    {alert("b", N), alert("x", C), alert("x", W), alert("y", W),
                                     alert("y", C)}),
            (ConditionLevels{{"process:x", C},
                             {"process:y", C},
                             {"system:Memory pressure", C},
                             {"system:Swap", N},
                             {"system:Thermal", W}}));
  EXPECT_EQ(AlertHealth::conditions(s, 85, 268'435'456, {}).at("system:CPU"), W);
  EXPECT_EQ(AlertHealth::conditions(s, 85, 268'435'456, {}).at("system:Swap"), W);
}

TEST(AlertHealth, StaleStateIsNotCurrentAndNeverSettles) {
  int settled = 0;
  const AlertHealth::Settle spy = [&](const ConditionLevels& raw) {
    ++settled;
    return raw;
  };
  const std::vector<ProcessAlert> alerts{alert("yes", C)};

  for (const double age : {30.0, 30.5, 1e6}) {
    const AlertHealth h(state_at(1000), 99, std::nullopt, alerts, 1000 + age, spy);
    EXPECT_FALSE(h.current) << age;
    EXPECT_EQ(h.worst, N);
    EXPECT_EQ(h.busy_pct, std::nullopt);
    EXPECT_TRUE(h.causes.empty());
    EXPECT_TRUE(h.levels.empty());
  }
  const AlertHealth none(std::nullopt, 99, std::nullopt, alerts, 1000, spy);
  EXPECT_FALSE(none.current);
  EXPECT_EQ(settled, 0);

  const AlertHealth fresh(state_at(1000), 99, std::nullopt, alerts, 1029.9, spy);
  EXPECT_TRUE(fresh.current);
  EXPECT_EQ(settled, 1);
  EXPECT_EQ(fresh.busy_pct, 99);
  // Causes: every key at the worst level, ascending.
  EXPECT_EQ(fresh.worst, C);
  EXPECT_EQ(fresh.causes, (std::vector<std::string>{"process:yes", "system:CPU"}));

  // A state stamped after `now` (the clock stepped back) is fresh.
  EXPECT_TRUE(AlertHealth(state_at(2000), std::nullopt, std::nullopt, {}, 1000).current);
}

TEST(AlertHealth, CausesFollowTheSettledLevels) {
  // Everything shown normal: no causes even though the raw levels are high.
  const AlertHealth calm(state_at(10), 99, std::nullopt, {alert("a", C)}, 10,
                         [](const ConditionLevels& raw) {
                           ConditionLevels out;
                           for (const auto& [k, l] : raw) out[k] = N;
                           return out;
                         });
  EXPECT_TRUE(calm.current);
  EXPECT_EQ(calm.worst, N);
  EXPECT_TRUE(calm.causes.empty());
  EXPECT_EQ(calm.levels.size(), 5u);

  // Ties at warning, ordered by code point: upper case before lower case, "Z" before "ä".
  const AlertHealth ties(state_at(10), std::nullopt, std::nullopt,
                         {alert("ä", W), alert("b", W), alert("Z", W), alert("c", N)}, 10);
  EXPECT_EQ(ties.worst, W);
  EXPECT_EQ(ties.causes, (std::vector<std::string>{"process:Z", "process:b", "process:ä"}));
}

TEST(SettledLevels, TimelineOfOneCondition) {
  SettledLevels settled;
  struct Step {
    double at;
    Level raw;
    Level shown;
  };
  // Rises straight to critical after a minute, falls through warning, then to normal at once
  // after a calm minute.
  const std::vector<Step> steps{
      {0, C, N},   {59, C, N},   {60, C, C},   {100, W, C},  {159.9, W, C}, {160, W, W},
      {170, N, W}, {229, N, W},  {230, N, N},  {231, W, N},  {290, W, N},   {291, W, W},
      {300, C, W}, {359, C, W},  {360, C, C},  {361, N, C},  {420, N, C},   {421, N, N},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(settled.update({{"k", s.raw}}, s.at).at("k"), s.shown) << "t=" << s.at;
  }
}

TEST(SettledLevels, CriticalFallingToNormalPassesWarningOnlyWhileWarningHeld) {
  SettledLevels settled;
  settled.update({{"k", C}}, 0);
  ASSERT_EQ(settled.update({{"k", C}}, 60).at("k"), C);
  // Below critical since 70 but still at least warning until 80: warning first.
  settled.update({{"k", W}}, 70);
  settled.update({{"k", N}}, 80);
  EXPECT_EQ(settled.update({{"k", N}}, 130).at("k"), W);
  EXPECT_EQ(settled.update({{"k", N}}, 140).at("k"), N);
}

TEST(SettledLevels, AMissingKeyForgetsAndEachInputKeyIsAnswered) {
  SettledLevels settled;
  settled.update({{"a", C}, {"b", W}}, 0);
  EXPECT_EQ(settled.update({{"a", C}, {"b", W}}, 60), (ConditionLevels{{"a", C}, {"b", W}}));
  EXPECT_EQ(settled.update({{"b", W}}, 61), (ConditionLevels{{"b", W}}));
  // "a" starts again from normal.
  EXPECT_EQ(settled.update({{"a", C}, {"b", W}}, 62), (ConditionLevels{{"a", N}, {"b", W}}));
  EXPECT_EQ(settled.update({{"a", C}}, 121).at("a"), N);
  EXPECT_EQ(settled.update({{"a", C}}, 122).at("a"), C);
}

// A process's level is the daemon's rating, shown as the table shows it from the first sight on;
// the machine's conditions still hold a minute before they are shown.
TEST(SettledLevels, ProcessesAsRatedMachineSettled) {
  SettledLevels settled;
  const std::string cpu(ConditionKey::kCpu);
  const std::string build = ConditionKey::process("cc1plus");
  ConditionLevels raw{{cpu, Level::Critical}, {build, Level::Critical}};
  EXPECT_EQ(settled.update_machine(raw, 100), (ConditionLevels{{cpu, Level::Normal}, {build, Level::Critical}}));
  EXPECT_EQ(settled.update_machine(raw, 160), (ConditionLevels{{cpu, Level::Critical}, {build, Level::Critical}}));
  raw = {{cpu, Level::Normal}, {build, Level::Warning}};
  EXPECT_EQ(settled.update_machine(raw, 170), (ConditionLevels{{cpu, Level::Critical}, {build, Level::Warning}}));
  raw.erase(build);
  EXPECT_EQ(settled.update_machine(raw, 171), (ConditionLevels{{cpu, Level::Critical}}));
}

TEST(SettledLevels, ClockSteppingBackNeverPromotes) {
  SettledLevels settled;
  settled.update({{"k", C}}, 1000);
  EXPECT_EQ(settled.update({{"k", C}}, 10).at("k"), N);
  EXPECT_EQ(settled.update({{"k", C}}, -1e9).at("k"), N);
  EXPECT_EQ(settled.update({{"k", C}}, 1060).at("k"), C);
}

TEST(SwapTrend, GrowthAndPruning) {
  SwapTrend t;
  EXPECT_EQ(t.growth(0), std::nullopt);
  t.record(1000, 0);
  EXPECT_EQ(t.growth(1000), std::nullopt);  // a single sample
  t.record(500, 200);
  EXPECT_EQ(t.growth(200), std::nullopt);  // 200 s apart
  t.record(5000, 250);
  // 250 s apart: the oldest is the base though younger than the window; shrinking is negative.
  EXPECT_EQ(t.growth(250), 4000);

  SwapTrend shrink;
  shrink.record(5000, 0);
  shrink.record(1000, 240);
  EXPECT_EQ(shrink.growth(240), -4000);

  // The base is the newest sample at least a window old at `now`.
  SwapTrend w;
  w.record(100, 0);
  w.record(200, 50);
  w.record(900, 350);
  EXPECT_EQ(w.growth(350), 700);   // base 200 at 50 (age 300)
  EXPECT_EQ(w.growth(349), 800);   // base 100 at 0
  // Recording drops samples more than 600 s older than the new one; 600 exactly stays.
  w.record(1000, 650);
  ASSERT_EQ(w.samples.size(), 3u);
  EXPECT_EQ(w.samples.front().at, 50);
  w.record(1000, 650.5);
  EXPECT_EQ(w.samples.front().at, 350);

  // Counters far apart: the difference as a signed number, no undefined wrap.
  SwapTrend big;
  big.record(0, 0);
  big.record(std::uint64_t{1} << 62, 300);
  EXPECT_EQ(big.growth(300), std::int64_t{1} << 62);
}

TEST(AlertTracker, TimelineNotifiesOncePerCooldownAndRearms) {
  AlertTracker tracker;
  const std::string k = "process:yes";
  struct Step {
    double at;
    std::optional<Level> level;  // none: absent from the input
    bool notified;
  };
  const std::vector<Step> steps{
      {0, C, false},     {5, C, false},    {10, C, true},    // third critical update
      {15, C, false},                                         // armed
      {20, N, false},    {25, std::nullopt, false}, {30, N, false},  // three calm: re-armed
      {35, C, false},    {40, C, false},   {45, C, false},    // within the cooldown
      {50, N, false},    {55, N, false},   {60, N, false},
      // A warning resets the critical run.
      {905, C, false},   {910, C, false},  {915, W, false},   {920, C, false}, {925, C, false},
      {930, C, true},    // 920 s after the first notification
      // A warning neither advances nor breaks the calm run.
      {935, N, false},   {940, W, false},  {945, N, false},
      {1830, C, false},  // still armed: only two calm updates so far
      {1835, N, false},  {1840, N, false}, {1845, N, false},
      {1850, C, false},  {1855, C, false}, {1860, C, true},
  };
  for (const auto& s : steps) {
    ConditionLevels in{{"system:Swap", N}};
    if (s.level) in[k] = *s.level;
    const auto out = tracker.update(in, s.at);
    EXPECT_EQ(out, s.notified ? std::vector<std::string>{k} : std::vector<std::string>{})
        << "t=" << s.at;
  }
}

TEST(AlertTracker, NotifiesInAscendingOrderAndPrunesVanishedKeys) {
  AlertTracker tracker(1, 100);
  EXPECT_EQ(tracker.update({{"b", C}, {"a", C}, {"c", W}}, 0),
            (std::vector<std::string>{"a", "b"}));

  // "a" vanishes while armed: three absent updates re-arm it, then its counters go; its last
  // notification stays until the cooldown has passed, then it is forgotten entirely.
  AlertTracker t;
  for (double at : {0.0, 1.0, 2.0}) t.update({{"a", C}}, at);
  EXPECT_TRUE(t.armed("a"));
  t.update({}, 3);
  t.update({}, 4);
  EXPECT_TRUE(t.armed("a"));
  t.update({}, 5);
  EXPECT_FALSE(t.armed("a"));
  EXPECT_TRUE(t.remembers("a"));  // the notification at 2 is younger than 900 s
  t.update({}, 901);
  EXPECT_TRUE(t.remembers("a"));
  t.update({}, 902);
  EXPECT_FALSE(t.remembers("a"));

  // An unarmed key that vanishes loses its run at once: it must start counting again.
  AlertTracker u;
  u.update({{"b", C}}, 0);
  u.update({{"b", C}}, 1);
  u.update({}, 2);
  EXPECT_FALSE(u.remembers("b"));
  EXPECT_TRUE(u.update({{"b", C}}, 3).empty());
}

TEST(AlertTracker, ClockSteppingBackNeverNotifiesAgain) {
  AlertTracker t;
  for (double at : {1000.0, 1001.0, 1002.0}) t.update({{"a", C}}, at);
  for (double at : {1003.0, 1004.0, 1005.0}) t.update({{"a", N}}, at);
  EXPECT_FALSE(t.armed("a"));
  for (double at : {10.0, 11.0, 12.0, 13.0}) EXPECT_TRUE(t.update({{"a", C}}, at).empty());
}

}  // namespace
}  // namespace ondara::model
