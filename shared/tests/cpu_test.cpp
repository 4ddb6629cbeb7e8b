#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "cpu/cpu.hpp"
#include "record_check.hpp"

namespace ondac::cpu {
namespace {

using ondac::testing::expect_forms_agree;

struct AppNameCase {
  std::string_view path;
  std::optional<std::string_view> name;
};

TEST(AppName, NamesBundlesOnlyWhereApplicationsAreInstalled) {
  const AppNameCase cases[] = {
      // Directly in the machine's application folders, from inside the bundle or the bundle itself.
      {"/Applications/Browser.app/Contents/MacOS/Browser", "Browser"},
      {"/Applications/Browser.app", "Browser"},
      {"/Applications/Browser.app/", "Browser"},
      {"/Applications/Name With Spaces.app/Contents/MacOS/helper", "Name With Spaces"},
      {"/System/Library/CoreServices/Files.app/Contents/MacOS/Files", "Files"},
      {"/System/Applications/Calendar.app/Contents/MacOS/Calendar", "Calendar"},
      // One folder below is still installed; two below is not.
      {"/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal", "Terminal"},
      {"/System/Applications/Utilities/Console.app/Contents/MacOS/Console", "Console"},
      {"/Applications/Tools/Old/Editor.app/Contents/MacOS/Editor", std::nullopt},
      {"/System/Library/CoreServices/A/B/Agent.app/Contents/MacOS/Agent", std::nullopt},
      // Empty parts do not count as folders.
      {"/Applications/Utilities//Terminal.app/Contents/MacOS/Terminal", "Terminal"},
      // A user's Applications folder and one folder below it; other folders of a home do not.
      {"/Users/ana/Applications/Editor.app/Contents/MacOS/Editor", "Editor"},
      {"/Users/ana/Applications/Dev/Editor.app", "Editor"},
      {"/Users/ana/Applications/Dev/Old/Editor.app/Contents/MacOS/Editor", std::nullopt},
      {"/Users/ana/Downloads/Editor.app/Contents/MacOS/Editor", std::nullopt},
      {"/Users/ana/Desktop/Editor.app", std::nullopt},
      {"/Users/Applications/Editor.app", std::nullopt},
      // The first ".app/" decides: a helper bundle names the application that holds it.
      {"/Applications/Chat.app/Contents/Frameworks/Chat Helper.app/Contents/MacOS/Chat Helper",
       "Chat"},
      // ...even when that outer bundle lies elsewhere.
      {"/Users/ana/Downloads/Outer.app/Contents/Apps/Inner.app/Contents/MacOS/x", std::nullopt},
      // Prefixes are matched byte for byte, folder and all.
      {"/Applicationsfoo/Tool.app/Contents/MacOS/Tool", std::nullopt},
      {"/applications/Tool.app/Contents/MacOS/Tool", std::nullopt},
      {"/Volumes/Data/Applications/Tool.app/Contents/MacOS/Tool", std::nullopt},
      {"/opt/Tool.app/Contents/MacOS/Tool", std::nullopt},
      // No bundle at all.
      {"/usr/bin/clang", std::nullopt},
      {"/Applications/Tool.apple/bin/tool", std::nullopt},
      {"/Applications/Tool.application", std::nullopt},
      {"", std::nullopt},
      // No "/" before the name.
      {"Tool.app/Contents/MacOS/Tool", std::nullopt},
      {"Tool.app", std::nullopt},
      {".app", std::nullopt},
      // A bundle called just ".app" has an empty name.
      {"/Applications/.app/Contents/MacOS/x", ""},
  };
  for (const auto& c : cases) {
    const auto name = app_name(c.path);
    EXPECT_EQ(name, c.name) << c.path;
    if (name) {
      // Callers keep the name only as long as the path: it must be a view into it.
      EXPECT_GE(name->data(), c.path.data()) << c.path;
      EXPECT_LE(name->data() + name->size(), c.path.data() + c.path.size()) << c.path;
    }
  }
}

TEST(AppName, ApplicationRoots) {
  const std::pair<std::string_view, bool> cases[] = {
      {"/Applications/", true},
      {"/Applications/Utilities/", true},
      {"/Applications/a/b/", false},
      {"/Applications", false},
      {"/System/Library/", false},
      {"/Users/ana/Applications/", true},
      {"/Users/ana/Applications/Dev/", true},
      {"/Users/ana/Applications/Dev/Old/", false},
      {"/Users/ana/", false},
      {"/", false},
  };
  for (const auto& [folder, expected] : cases) {
    EXPECT_EQ(is_app_root(folder), expected) << folder;
  }
}

TEST(CpuRecords, MachineLoadAndBreakdownGoldenLines) {
  MachineLoad load{1.0, 4, 1.5, {0.75, 0.5, 0.25, std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_EQ(
      expect_forms_agree(load),
      R"({"interval_secs":1.0,"cores":4,"busy_cores":1.5,"core_loads":[0.75,0.5,0.25,null]})");

  CpuBreakdown breakdown{1700000000, 5.0, 8,   3.5, {{"Terminal", 2.0, 12}, {"Editor", 0.75, 3}},
                         0.5,        14,  0.25};
  EXPECT_EQ(expect_forms_agree(breakdown),
            R"({"observed_at":1700000000,"interval_secs":5.0,"cores":8,"busy_cores":3.5,)"
            R"("apps":[{"name":"Terminal","cores":2.0,"processes":12},)"
            R"({"name":"Editor","cores":0.75,"processes":3}],"other_cores":0.5,"other_apps":14,)"
            R"("no_row_cores":0.25})");
}

TEST(CpuRecords, HistoryGoldenLinesWithAndWithoutAPeak) {
  CpuHistory history{1699996400, 1700000000, 3540.0,     8,
                     1.25,       6.5,        1699998000, {{"Terminal", 0.75, 4.0, 1699998000}},
                     0.375,      0.125};
  EXPECT_EQ(expect_forms_agree(history),
            R"({"since":1699996400,"until":1700000000,"covered_secs":3540.0,"cores":8,)"
            R"("busy_cores":1.25,"peak_busy_cores":6.5,"peak_busy_at":1699998000,)"
            R"("apps":[{"name":"Terminal","cores":0.75,"peak_cores":4.0,"peak_at":1699998000}],)"
            R"("other_cores":0.375,"no_row_cores":0.125})");

  // A window that holds no minute of history.
  CpuHistory empty;
  empty.since = 1699996400;
  empty.until = 1700000000;
  empty.cores = 8;
  EXPECT_EQ(expect_forms_agree(empty),
            R"({"since":1699996400,"until":1700000000,"covered_secs":0.0,"cores":8,)"
            R"("busy_cores":0.0,"peak_busy_cores":0.0,"peak_busy_at":null,"apps":[],)"
            R"("other_cores":0.0,"no_row_cores":0.0})");
}

}  // namespace
}  // namespace ondac::cpu
