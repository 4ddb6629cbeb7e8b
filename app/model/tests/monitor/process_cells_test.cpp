// The process table's cell contents and the name cell's geometry, without widgets.
#include <gtest/gtest.h>

#include "ondara/model/monitor/process_cells.hpp"

namespace ondara::model {
namespace {

using namespace ProcessCells;

// Builds a process that has a severity, which a default ScoredProcess lacks; that difference is
// what the unrated cases rely on. The readings keep the order given, and callers depend on it
// where two readings name the same resource.
ScoredProcess rated(Level level, std::vector<ResourceReading> readings = {},
                    std::optional<std::string> dominant = std::nullopt) {
  ScoredProcess p;
  p.sample.pid = 4242;
  p.sample.name = "burner";
  ProcessSeverity s;
  s.level = level;
  s.readings = std::move(readings);
  s.dominant = std::move(dominant);
  p.severity = s;
  return p;
}

TEST(ProcessCellsDot, LevelsAndTooltips) {
  ScoredProcess unrated;
  // Without a severity the level stays empty instead of falling back to Normal. The opacity is
  // 0.35 in both cases, so the tooltip is what tells an unassessed process from a calm one.
  EXPECT_EQ(dot(unrated), (Dot{std::nullopt, "Not assessed by this daemon"}));
  EXPECT_DOUBLE_EQ(dot(unrated).opacity(), 0.35);
  EXPECT_EQ(dot(rated(Level::Normal)), (Dot{Level::Normal, "Normal"}));
  EXPECT_DOUBLE_EQ(dot(rated(Level::Normal)).opacity(), 0.35);
  // The dominant name "cpu" selects the reading that the tooltip describes. CPU readings count
  // percent of one core, so 250 becomes 250 / 100 = 2.5 cores.
  const auto warn = dot(rated(Level::Warning, {{"cpu", 250, Level::Warning}}, "cpu"));
  EXPECT_EQ(warn.level, Level::Warning);
  EXPECT_EQ(warn.help, "CPU: 2.5 cores");
  EXPECT_DOUBLE_EQ(warn.opacity(), 1.0);
}

TEST(ProcessCellsName, MarksInOrderAndOnlyForSomeSigningClasses) {
  struct Case {
    std::optional<Signing> signing;
    bool paused, slowed;
    std::vector<std::pair<std::string, MarkColor>> marks;
  };
  // Developer, Signed and an absent identity give no mark. The signing mark comes before the state
  // mark, and in the last case, both paused and slowed, the pause mark takes the place of the
  // tortoise.
  const Case cases[] = {
      {Signing::Developer, false, false, {}},
      {Signing::Signed, false, false, {}},
      {std::nullopt, false, false, {}},
      {Signing::Apple, false, false, {{"apple.logo", MarkColor::Secondary}}},
      {Signing::Unsigned, false, false, {{"exclamationmark.triangle", MarkColor::Orange}}},
      {Signing::AdHoc, false, true, {{"seal", MarkColor::Orange}, {"tortoise.fill", MarkColor::Green}}},
      {Signing::Unsigned, true, true,
       {{"exclamationmark.triangle", MarkColor::Orange}, {"pause.circle.fill", MarkColor::Orange}}},
  };
  for (const auto& c : cases) {
    ScoredProcess p;
    p.sample.name = "x";
    if (c.signing) p.sample.identity = CodeIdentity{std::nullopt, c.signing, std::nullopt};
    p.sample.paused = c.paused;
    p.sample.slowed = c.slowed;
    const auto cell = name_cell(p);
    // This has to be an ASSERT: the loop below indexes cell.marks up to the expected count and
    // would read past the end of a shorter list.
    ASSERT_EQ(cell.marks.size(), c.marks.size());
    for (std::size_t i = 0; i < c.marks.size(); ++i) {
      EXPECT_EQ(cell.marks[i].symbol, c.marks[i].first);
      EXPECT_EQ(cell.marks[i].color, c.marks[i].second);
      EXPECT_FALSE(cell.marks[i].help.empty());
    }
  }
}

TEST(ProcessCellsName, SubtitleTitleBoldAndHelp) {
  // A reading names the dominant resource in its level's colour.
  auto hot = rated(Level::Critical, {{"memory", 2048, Level::Warning}, {"cpu", 300, Level::Critical}}, "cpu");
  // The command is set although a reading takes the subtitle, to show that the help still carries
  // the command line.
  hot.sample.command = "/usr/bin/burner --all";
  auto cell = name_cell(hot);
  EXPECT_TRUE(cell.bold);
  // Memory stands first in the readings, but the dominant name decides: 300 percent gives 3.0
  // cores, coloured by that reading's own level.
  EXPECT_EQ(cell.subtitle, (std::vector<Segment>{{"CPU 3.0 cores \u00b7 1-min avg", Level::Critical}}));
  EXPECT_FALSE(cell.subtitle_is_path);
  EXPECT_EQ(cell.help, "/usr/bin/burner --all");

  // Without a reading, the command line, shortened in the middle.
  auto plain = rated(Level::Normal);
  plain.sample.command = "/usr/bin/burner --all";
  cell = name_cell(plain);
  EXPECT_FALSE(cell.bold);
  // These 21 characters are short enough to stay whole. The segment has no level, so it carries no
  // severity colour.
  EXPECT_EQ(cell.subtitle, (std::vector<Segment>{{"/usr/bin/burner --all", std::nullopt}}));
  EXPECT_TRUE(cell.subtitle_is_path);

  // Nothing to say: no subtitle, the name as help; markup stays text.
  ScoredProcess bare;
  bare.sample.name = "<u>x";
  bare.sample.command = "";
  cell = name_cell(bare);
  EXPECT_TRUE(cell.subtitle.empty());
  EXPECT_EQ(cell.help, "");  // an empty command is still the command
  // An absent command, unlike an empty one, lets the help fall back to the name.
  bare.sample.command.reset();
  cell = name_cell(bare);
  EXPECT_EQ(cell.help, "<u>x");
  EXPECT_EQ(cell.title, "<u>x");
}

TEST(ProcessCellsName, OutsideTextIsShownSafely) {
  ScoredProcess p;
  // The bytes E2 80 AE are U+202E, the right-to-left override, which would make "gpj" display as
  // "jpg". The last check expects U+FFFD (EF BF BD) in its place.
  p.sample.name = "evil\xE2\x80\xAEgpj";
  p.sample.command = "run\nme " + std::string(5000, 'a');
  const auto cell = name_cell(p);
  EXPECT_EQ(cell.title.find('\n'), std::string::npos);
  // Three bytes of "run" plus the three-byte U+FFFD that replaces the newline make the six bytes
  // compared.
  EXPECT_EQ(cell.subtitle.at(0).text.substr(0, 6), "run\xEF\xBF\xBD");
  // The input has 5,007 characters and is cut by characters, not bytes: 1,999 single bytes + 3 =
  // 2,002. An added ellipsis would change this size.
  EXPECT_EQ(cell.help.size(), 2002u);  // 2,000 characters, one of them three bytes
  p.sample.command.reset();
  EXPECT_EQ(name_cell(p).help, "evil\xEF\xBF\xBDgpj");
}

TEST(ProcessCellsFigures, TextsWithAndWithoutAnInterval) {
  ScoredProcess p;
  p.sample.pid = 77;
  p.sample.mem_resident = 3 * 1024 * 1024;
  // A rate needs an interval to divide by, so CPU, disk, network and energy show a dash until one
  // is set. Level and Process give empty text rather than a dash.
  const std::pair<SortKey, std::string> without[] = {
      {SortKey::Pid, "77"},       {SortKey::Cpu, "\u2014"},   {SortKey::Disk, "\u2014"},
      {SortKey::Net, "\u2014"},   {SortKey::Energy, "\u2014"}, {SortKey::User, "\u2014"},
      {SortKey::Level, ""},       {SortKey::Process, ""}};
  for (const auto& [key, t] : without) EXPECT_EQ(text(key, p), t) << t;
  EXPECT_EQ(tooltip(SortKey::Cpu, p, std::nullopt), "");

  // The deltas below are divided by these 2 seconds: 3 MiB of disk reads give 1.5, 1 MiB of
  // network gives 0.50, and 5,000,000,000 nJ are 5 J, so 2.5 W.
  p.sample.interval_secs = 2;
  p.sample.cpu_time_delta = 3'000'000'000;  // 1.5 cores
  p.sample.disk_read_delta = 3 * 1048576;
  p.sample.net_io_delta = 1048576;
  p.sample.energy_nj = 5'000'000'000;
  const std::pair<SortKey, std::string> with[] = {
      {SortKey::Cpu, "1.50"}, {SortKey::Disk, "1.5"}, {SortKey::Net, "0.50"}, {SortKey::Energy, "2.5"}};
  for (const auto& [key, t] : with) EXPECT_EQ(text(key, p, ReadingCapabilities::all()), t) << t;
  // The 0 a daemon sends for a reading its platform does not take is no reading.
  p.sample.energy_nj = 0;
  EXPECT_EQ(text(SortKey::Energy, p, ReadingCapabilities::all()), "0.0");
  // The sample is the same as in the check above; only the capability flag turns the zero into a
  // dash.
  EXPECT_EQ(text(SortKey::Energy, p, ReadingCapabilities{.process_energy = false}), "\u2014");
  EXPECT_EQ(tooltip(SortKey::Cpu, p, std::nullopt), "1.5 cores");
  EXPECT_EQ(tooltip(SortKey::Memory, p, std::nullopt), "");
  // Resident memory was set to 3 MiB, and 3 / 12 = 25.0%. Without a total, as in the check above,
  // there is no percentage to give.
  EXPECT_EQ(tooltip(SortKey::Memory, p, 12ULL * 1024 * 1024), "25.0% of RAM");
  // A total of 0 counts as 1 byte.
  EXPECT_EQ(tooltip(SortKey::Memory, p, 0), "314572800.0% of RAM");
  EXPECT_EQ(tooltip(SortKey::Disk, p, 1), "");
}

TEST(ProcessCellsFigures, TintsFollowTheMatchingReading) {
  // The two disk readings differ in level, so their order matters to the result.
  const auto p = rated(Level::Critical, {{"network", 1, Level::Critical},
                                         {"cpu", 1, Level::Normal},
                                         {"disk", 1, Level::Warning},
                                         {"disk", 1, Level::Critical}});
  EXPECT_EQ(tint(SortKey::Net, p), Level::Critical);
  // A Normal reading gives no tint, and the process's overall Critical level does not spill over
  // to it.
  EXPECT_EQ(tint(SortKey::Cpu, p), std::nullopt);
  EXPECT_EQ(tint(SortKey::Disk, p), Level::Warning);  // the first reading of the resource
  EXPECT_EQ(tint(SortKey::Memory, p), std::nullopt);
  EXPECT_EQ(tint(SortKey::Pid, p), std::nullopt);
  EXPECT_EQ(tint(SortKey::Cpu, ScoredProcess{}), std::nullopt);
}

TEST(ProcessCellsLayout, TitleMarksAndSubtitle) {
  // Two marks in a 100 wide cell: the title at most 72, marks 4 after it, 14 apart.
  auto l = name_layout(100, 32, 2, 300.2, true);
  // Two marks reserve 2 * 14 = 28 of the 100, which caps the natural width of 300.2 at 72.
  EXPECT_EQ(l.title, (Rect{0, 14, 72, 16}));
  // The first mark starts at 72 + 4 = 76 and the second at 76 + 14 = 90. Their y of 16 centres 12
  // high marks on the 16 high title: 14 + (16 - 12) / 2.
  EXPECT_EQ(l.marks, (std::vector<Rect>{{76, 16, 12, 12}, {90, 16, 12, 12}}));
  EXPECT_EQ(l.subtitle, (Rect{0, 2, 100, 13}));

  // Natural width rounded up; no subtitle: centred and hidden.
  l = name_layout(100, 32, 0, 40.1, false);
  // 40.1 rounds up to 41, so the text is not clipped by a fraction, and (32 - 16) / 2 = 8 centres
  // the title.
  EXPECT_EQ(l.title, (Rect{0, 8, 41, 16}));
  EXPECT_FALSE(l.subtitle);

  // Too narrow for the marks: the title shrinks to nothing, never below.
  l = name_layout(20, 32, 3, 50, true);
  // Three marks need 42 of the 20 available; the difference of -22 is clamped to 0, and the marks
  // then start at 0 + 4.
  EXPECT_EQ(l.title.width, 0);
  EXPECT_EQ(l.marks.front().x, 4);

  // (32 - 17) / 2 = 7.5: the half is kept, not rounded.
  EXPECT_EQ(figure_layout(80, 32), (Rect{0, 7.5, 80, 17}));
}

}  // namespace
}  // namespace ondara::model
