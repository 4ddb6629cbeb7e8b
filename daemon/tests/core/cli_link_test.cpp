/*
 * Checks the link to the command line client that ships inside an app bundle. bundled_cli derives
 * the client's path from the daemon's own executable path, and ensure takes such an optional path
 * and creates, repoints or leaves the link in a given directory. The tests prepare the directory
 * in a temporary root, call ensure, then compare both the reported outcome and what really lies on
 * disk.
 */
#include "spine/cli_link.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.hpp"

namespace ondac::daemon::cli_link {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(CliLink, BundledClientIsTheSiblingInsideAnAppBundle) {
  struct Case {
    std::string executable;
    std::optional<std::string> client;
  };
  // A sibling is returned only for a path ending in .app/Contents/MacOS/ plus the executable;
  // Contents/Resources in a bundle, or a bare name, gives nothing.
  const Case cases[] = {
      {"/Applications/Ondara.app/Contents/MacOS/ondacd", "/Applications/Ondara.app/Contents/MacOS/ondac"},
      {"/opt/x/Ondara.app/Contents/MacOS/ondacd", "/opt/x/Ondara.app/Contents/MacOS/ondac"},
      {"/usr/local/bin/ondacd", std::nullopt},
      {"/opt/Ondara.app/Contents/Resources/ondacd", std::nullopt},
      {"ondacd", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto client = bundled_cli(c.executable);
    if (c.client) {
      ASSERT_TRUE(client.has_value()) << c.executable;
      EXPECT_EQ(*client, fs::path(*c.client));
    } else {
      EXPECT_FALSE(client.has_value()) << c.executable;
    }
  }
}

TEST(CliLink, LinkIsMadeOrRepointedOnlyWhereItIsOurs) {
  // Need not exist on the machine: a symbolic link stores its target as text, and the checks read
  // the link without following it.
  const fs::path target = "/Applications/Ondara.app/Contents/MacOS/ondac";
  struct Case {
    std::string name;
    // Receives the directory that will hold the link, not yet created, and runs before ensure.
    std::function<void(const fs::path& dir)> before;
    Outcome outcome;
    std::optional<fs::path> link_after;  // where the link points afterwards; none: not a link
  };
  const Case cases[] = {
      {"missing, directory missing too", [](const fs::path&) {}, Outcome::Created, target},
      {"missing", [](const fs::path& d) { fs::create_directories(d); }, Outcome::Created, target},
      {"already ours",
       [&](const fs::path& d) {
         fs::create_directories(d);
         fs::create_symlink(target, d / "ondac");
       },
       Outcome::AlreadyThere, target},
      {"client of another bundle",
       [](const fs::path& d) {
         fs::create_directories(d);
         fs::create_symlink("/Users/x/Old.app/Contents/MacOS/ondac", d / "ondac");
       },
       Outcome::Repointed, target},
      {"link to something else",
       [](const fs::path& d) {
         fs::create_directories(d);
         fs::create_symlink("/opt/homebrew/bin/ondac", d / "ondac");
       },
       Outcome::Foreign, fs::path("/opt/homebrew/bin/ondac")},
      {"regular file",
       [](const fs::path& d) {
         fs::create_directories(d);
         std::ofstream(d / "ondac") << "#!/bin/sh\n";
       },
       Outcome::Foreign, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir root;
    const fs::path dir = root / "usr/local/bin";
    c.before(dir);
    const auto r = ensure(dir, target);
    // Foreign is an outcome and not an error, so every row must be ok, even where ensure declines
    // to touch the entry.
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.outcome) << c.name;
    if (c.link_after) {
      ASSERT_TRUE(fs::is_symlink(dir / "ondac")) << c.name;
      EXPECT_EQ(fs::read_symlink(dir / "ondac"), *c.link_after) << c.name;
    } else {
      // symlink_status does not follow links, so a link to a regular file would not pass as the
      // untouched file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "ondac"))) << c.name;
    }
  }
}

TEST(CliLink, NotBundledTouchesNothing) {
  TempDir root;
  const auto r = ensure(root / "bin", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, Outcome::NotBundled);
  // Without a client not even the directory may be created.
  EXPECT_FALSE(fs::exists(root / "bin"));
  EXPECT_EQ(name_of(Outcome::NotBundled), "NotBundled");
  EXPECT_EQ(name_of(Outcome::AlreadyThere), "AlreadyThere");
}

TEST(CliLink, FailureNamesThePath) {
  TempDir root;
  // A regular file in the directory's place makes creation fail for root as well, which permission
  // bits would not.
  std::ofstream(root / "bin") << "a file where the directory should be";
  const auto r = ensure(root / "bin", fs::path("/A.app/Contents/MacOS/ondac"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find((root / "bin").string()), std::string::npos) << r.error();
}

}  // namespace
}  // namespace ondac::daemon::cli_link
