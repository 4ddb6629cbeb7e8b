/*
 * Builds small folders of files with known modification times and checks which single date
 * bundled_date reports for them. The fixture gives each test its own temporary folder, the file
 * helper writes an entry and sets its time, and the result is compared in seconds since 1970 or
 * with no value at all. The cases cover suffix matching, folders with nothing to date, and links,
 * loops and permissions that get in the way of reading.
 */
#include "ondara/model/shell/geo_data_date.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ondara::model {
namespace {

namespace fs = std::filesystem;

class BundledDate : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ondara-geo-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name only after
    // this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The last test takes all permissions off the folder; without giving them back, remove_all
    // could not list it and the folder would stay behind. Errors go into ec, so a failed clean-up
    // does not throw.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  // A file with the given modification time (seconds since 1970).
  void file(const std::string& name, long mtime) {
    std::ofstream(dir_ / name) << "x";
    // The access time comes first and the modification time second; both get the same value.
    const struct utimbuf times {mtime, mtime};
    ASSERT_EQ(::utime((dir_ / name).c_str(), &times), 0);
  }
  fs::path dir_;
};

constexpr long kJanuary2025 = 1736942400;  // 2025-01-15 12:00 UTC
constexpr long kJune2025 = 1749988800;     // 2025-06-15 12:00 UTC

TEST_F(BundledDate, NewestPackFileByExactSuffix) {
  file("a.pack", kJanuary2025);
  file("b.pack", kJune2025);
  // From here on the decoys are newer than b.pack, so accepting any of them by a looser suffix
  // match would raise the result above kJune2025.
  file("geoip.PACK", kJune2025 + 1000);
  file("geoip.pack.bak", kJune2025 + 1000);
  file(".pack", kJune2025 + 1000);
  fs::create_directory(dir_ / "dir.pack");
  EXPECT_EQ(bundled_date(dir_.string()), double(kJune2025));
}

TEST_F(BundledDate, NothingToDate) {
  EXPECT_EQ(bundled_date(dir_.string()), std::nullopt);                    // empty
  EXPECT_EQ(bundled_date((dir_ / "missing").string()), std::nullopt);      // missing
  EXPECT_EQ(bundled_date(""), std::nullopt);
  file("notes.txt", kJune2025);
  EXPECT_EQ(bundled_date((dir_ / "notes.txt").string()), std::nullopt);    // not a directory
  // The suffix is right, but the link has no target to take a time from, so it counts as no file.
  fs::create_symlink("nowhere.pack", dir_ / "dangling.pack");
  EXPECT_EQ(bundled_date(dir_.string()), std::nullopt);
}

TEST_F(BundledDate, HostileDirectoriesGiveTheNewestReadableDate) {
  file("good.pack", kJanuary2025);
  fs::create_symlink("loop-b.pack", dir_ / "loop-a.pack");  // a loop of links
  fs::create_symlink("loop-a.pack", dir_ / "loop-b.pack");
  fs::create_symlink(".", dir_ / "self.pack");              // a link to the directory itself
  fs::create_directory(dir_ / "sub");
  file("sub/hidden.pack", kJune2025);  // not looked into: the listing is shallow
  // The link is created now while its target is dated June 2025, so the expected value below shows
  // that the target's time is used, not the link's own.
  fs::create_symlink(dir_ / "sub" / "hidden.pack", dir_ / "linked.pack");
  for (int i = 0; i < 5000; ++i) file("many-" + std::to_string(i) + ".dat", kJune2025);
  EXPECT_EQ(bundled_date(dir_.string()), double(kJune2025));  // via the link to a file

  fs::remove(dir_ / "linked.pack");
  // With the link gone only good.pack is left to count: the 5000 newer .dat files and the June
  // file inside sub must not lift the date.
  EXPECT_EQ(bundled_date(dir_.string()), double(kJanuary2025));

  if (::geteuid() != 0) {  // root reads everything
    fs::permissions(dir_, fs::perms::none);
    EXPECT_EQ(bundled_date(dir_.string()), std::nullopt);
  }
}

}  // namespace
}  // namespace ondara::model
