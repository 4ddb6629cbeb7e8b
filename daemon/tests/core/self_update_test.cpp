/*
 * Takes a watch on an executable's path, changes the file there and asks the watch whether it was
 * replaced. The answer has three values: false for an untouched file, true for a new or rewritten
 * one, and nullopt once the file is gone. A watch needs an existing file to begin with.
 */
#include "spine/self_update.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "temp_dir.hpp"

namespace ondac::daemon {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(SelfUpdate, OwnExecutableIsTheRunningTestProgram) {
  const auto path = own_executable_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->is_absolute());
  // The file name of the test binary itself; renaming the build target breaks this line.
  EXPECT_EQ(path->filename(), "ondacd_core_tests");
  const auto watch = SelfUpdateWatch::capture();
  ASSERT_TRUE(watch.has_value());
  EXPECT_EQ(watch->path, *path);
  EXPECT_EQ(watch->replaced(), false);
}

TEST(SelfUpdate, ReplacementIsSeenThroughThePathNotTheRunningFile) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    std::optional<bool> replaced;
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, false},
      {"replaced by rename, as an installer does",
       [](const fs::path& p) {
         std::ofstream(p.string() + ".new") << "new build";
         fs::rename(p.string() + ".new", p);
       },
       true},
      {"rewritten in place with another time",
       [](const fs::path& p) {
         // UTIME_OMIT leaves the access time alone, and only the modification time is set, to
         // 1000000000 s and 5 ns. Contents and inode stay the same, so a check of those alone
         // would miss this case.
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
         utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       true},
      {"deleted: nothing is concluded", [](const fs::path& p) { fs::remove(p); }, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto exe = dir / "ondacd";
    std::ofstream(exe) << "old build";
    const auto watch = SelfUpdateWatch::of_path(exe);
    ASSERT_TRUE(watch.has_value());
    c.change(exe);
    EXPECT_EQ(watch->replaced(), c.replaced) << c.name;
  }
}

TEST(SelfUpdate, MissingFileGivesNoWatch) {
  TempDir dir;
  EXPECT_FALSE(SelfUpdateWatch::of_path(dir / "absent").has_value());
}

}  // namespace
}  // namespace ondac::daemon
