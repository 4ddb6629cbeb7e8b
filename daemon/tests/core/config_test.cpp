/*
 * Checks how the daemon picks its mode and paths and how it prepares its directories. Config::from
 * turns the uid, the mode variable and two possible homes into a Config, and prepare_dirs then
 * creates, tightens or refuses the directories that Config implies. The first tests compare paths
 * only; the later ones build real directories under a temporary root, call prepare_dirs and read
 * the modes back. System mode is tried without the real system paths by filling a Config by hand
 * and passing the expected owner's uid.
 */
#include "spine/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "temp_dir.hpp"

namespace ondac::daemon {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(Config, ModeAndPathsFollowTheUidTheModeVariableAndTheHome) {
  struct Case {
    std::string name;
    // In order: the uid, the mode variable, HOME, and the home from the user database.
    ConfigInputs in;
    bool privileged;
    std::string data_dir;
  };
  const Case cases[] = {
      {"root", {0, std::nullopt, "/root", "/root"}, true, "/var/lib/ondara"},
      {"root forced to user mode", {0, "user", "/t/home", "/root"}, false, "/t/home/.ondac"},
      {"another mode word changes nothing", {0, "system", "/root", "/root"}, true, "/var/lib/ondara"},
      {"user with HOME", {1000, std::nullopt, "/home/ana", "/home/other"}, false, "/home/ana/.ondac"},
      {"user forced to user mode", {1000, "user", "/home/ana", std::nullopt}, false, "/home/ana/.ondac"},
      {"relative HOME falls back to the user database", {1000, std::nullopt, "home/ana", "/home/db"}, false,
       "/home/db/.ondac"},
      {"empty HOME falls back to the user database", {1000, std::nullopt, "", "/home/db"}, false,
       "/home/db/.ondac"},
      {"no HOME", {1000, std::nullopt, std::nullopt, "/home/db"}, false, "/home/db/.ondac"},
  };
  for (const auto& c : cases) {
    const auto config = Config::from(c.in);
    ASSERT_TRUE(config.ok()) << c.name;
    EXPECT_EQ(config->privileged, c.privileged) << c.name;
    EXPECT_EQ(config->db_path, fs::path(c.data_dir) / "daemon.db") << c.name;
    // System mode keeps the socket and PID file apart from the database; user mode puts all three
    // in the one data directory.
    const fs::path run_dir = c.privileged ? fs::path("/var/run/ondac") : fs::path(c.data_dir);
    EXPECT_EQ(config->socket_path, run_dir / "daemon.sock") << c.name;
    EXPECT_EQ(config->pid_path, run_dir / "daemon.pid") << c.name;
    EXPECT_EQ(config->process_secs, 5u);
    EXPECT_EQ(config->system_secs, 1u);
  }
}

TEST(Config, UserModeWithoutAHomeFailsInsteadOfUsingASharedDirectory) {
  // Absent, empty and relative homes are all unusable; a relative one would make the data
  // directory depend on the working directory.
  for (const auto& passwd : {std::optional<std::string>{}, std::optional<std::string>{""},
                             std::optional<std::string>{"relative"}}) {
    const auto config = Config::from({1000, std::nullopt, std::nullopt, passwd});
    ASSERT_FALSE(config.ok());
    EXPECT_NE(config.error().find("no home directory"), std::string::npos) << config.error();
  }
  // Root in user mode needs a home just the same.
  EXPECT_FALSE(Config::from({0, "user", "relative", std::nullopt}).ok());
}

// Reads the mode of the entry itself, since lstat does not follow links. The mask 07777 keeps the
// sticky and set-id bits, so 01777 would not be mistaken for 0777.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Forces user mode so that the tests behave alike when run as root, and passes the real uid
// because the directories they create belong to it. There is no fallback home, so the given one
// must be absolute.
Config user_config(const fs::path& home) {
  auto c = Config::from({static_cast<std::uint32_t>(geteuid()), "user", home.string(), std::nullopt});
  EXPECT_TRUE(c.ok());
  return *c;
}

// Sets the process umask for a scope. umask returns the previous mask, which the destructor puts
// back even when an ASSERT leaves the test early.
struct Umask {
  explicit Umask(mode_t m) : old(umask(m)) {}
  ~Umask() { umask(old); }
  mode_t old;
};

TEST(PrepareDirs, UserDirectoryIsCreatedPrivateWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    TempDir home;
    // Declared after the temporary directory, so the mask is restored before that directory is
    // cleaned up.
    Umask guard(mask);
    const auto config = user_config(home / "nested-home");  // a missing home is created
    ASSERT_TRUE(prepare_dirs(config).ok());
    // One mode must come out of all three masks: a plain mkdir with 0777 would give 0777, 0755 and
    // 0700 in turn.
    EXPECT_EQ(mode_of(config.data_dir()), 0700u) << "umask " << mask;
    EXPECT_EQ(config.run_dir(), config.data_dir());
  }
}

TEST(PrepareDirs, ExistingUserDirectoryIsTightenedOrRefused) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;  // creates what lies at .ondac
    bool accepted;
    std::string error_part;
  };
  // Read access for others is taken away and the directory accepted, but write access is refused,
  // since a later chmod cannot undo what others may already have put there. The rows call chmod
  // after creating because creation obeys the umask: under 022 a requested 0770 would end as 0750
  // and miss the case.
  const Case cases[] = {
      {"private already", [](const fs::path& p) { fs::create_directory(p); chmod(p.c_str(), 0700); }, true, ""},
      {"readable by others", [](const fs::path& p) { fs::create_directory(p); chmod(p.c_str(), 0755); }, true, ""},
      {"group-writable", [](const fs::path& p) { fs::create_directory(p); chmod(p.c_str(), 0770); }, false,
       "writable by group or others"},
      {"world-writable", [](const fs::path& p) { fs::create_directory(p); chmod(p.c_str(), 01777); }, false,
       "writable by group or others"},
      {"symbolic link to a directory",
       [](const fs::path& p) {
         fs::create_directory(p.parent_path() / "elsewhere");
         fs::create_directory_symlink(p.parent_path() / "elsewhere", p);
       },
       false, "not a directory"},
      {"regular file", [](const fs::path& p) { std::ofstream(p) << "x"; }, false, "not a directory"},
  };
  for (const auto& c : cases) {
    TempDir home;
    const auto config = user_config(home.path());
    // The home exists but .ondac does not yet, so each row decides alone what prepare_dirs finds
    // there.
    c.make(config.data_dir());
    const auto r = prepare_dirs(config);
    EXPECT_EQ(r.ok(), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(mode_of(config.data_dir()), 0700u) << c.name;
    } else {
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
      // The message must name the directory too, so that the user knows which one to repair.
      EXPECT_NE(r.error().find(config.data_dir().string()), std::string::npos) << r.error();
    }
  }
  // The directory a refused link points at keeps its mode.
  TempDir home;
  fs::create_directory(home / "elsewhere");
  // 0755 differs from the 0700 an accepted directory gets, so a chmod that followed the link would
  // show up below.
  chmod((home / "elsewhere").c_str(), 0755);
  fs::create_directory_symlink(home / "elsewhere", home / ".ondac");
  EXPECT_FALSE(prepare_dirs(user_config(home.path())).ok());
  EXPECT_EQ(mode_of(home / "elsewhere"), 0755u);
}

TEST(PrepareDirs, UserDirectoryOwnedBySomeoneElseIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  TempDir home;
  const auto config = user_config(home.path());
  fs::create_directory(config.data_dir());
  chmod(config.data_dir().c_str(), 0700);
  // The mode is already 0700, which leaves the owner as the only ground for refusal.
  ASSERT_EQ(chown(config.data_dir().c_str(), 4242, 4242), 0);
  const auto r = prepare_dirs(config);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("owned by uid 4242"), std::string::npos) << r.error();
}

TEST(PrepareDirs, SystemModeGivesTheDataAndRunDirectoriesTheirModes) {
  TempDir root;
  // Filled by hand because Config::from would give the fixed system paths. Only the file paths are
  // set; data_dir() and run_dir() follow from them.
  Config config;
  config.privileged = true;
  config.db_path = root / "lib/ondara/daemon.db";
  config.socket_path = root / "run/ondac/daemon.sock";
  config.pid_path = root / "run/ondac/daemon.pid";
  // An existing run directory of the owner is set to its mode.
  fs::create_directories(config.run_dir());
  // Starts narrower than the 0755 expected at the end, so the run directory must be widened
  // explicitly; finding it present is not enough.
  chmod(config.run_dir().c_str(), 0700);
  Umask guard(077);
  // The second argument is the uid that must own the directories; passing the test's own lets this
  // run without root.
  ASSERT_TRUE(prepare_dirs(config, static_cast<std::uint32_t>(geteuid())).ok());
  EXPECT_EQ(mode_of(config.data_dir()), 0700u);
  EXPECT_EQ(mode_of(config.run_dir()), 0755u);
}

// The system-mode data directory is trusted only when it is the expected owner's (root; here the
// test's own uid stands in) and nobody else may write it, and the database in it is no link.
TEST(PrepareDirs, SystemDataDirectoryIsRefusedUnlessOwnedAndPrivate) {
  const auto me = static_cast<std::uint32_t>(geteuid());
  struct Case {
    std::string name;
    std::function<void(const fs::path& data)> make;
    // The uid prepare_dirs is told to expect. The directory itself belongs to the test in each
    // row, so me + 1 produces a wrong owner without a chown: for uid 1000 the message reads "owned
    // by uid 1000, not by uid 1001".
    std::uint32_t owner;
    std::string error_part;  // empty: accepted
  };
  const Case cases[] = {
      {"own and private", [](const fs::path& d) { fs::create_directories(d); chmod(d.c_str(), 0700); }, me, ""},
      {"own, readable by others (tightened)",
       [](const fs::path& d) { fs::create_directories(d); chmod(d.c_str(), 0755); }, me, ""},
      {"another user's", [](const fs::path& d) { fs::create_directories(d); chmod(d.c_str(), 0700); }, me + 1,
       fmt::format("owned by uid {}, not by uid {}", me, me + 1)},
      {"group-writable", [](const fs::path& d) { fs::create_directories(d); chmod(d.c_str(), 0770); }, me,
       "writable by group or others"},
      {"world-writable, sticky", [](const fs::path& d) { fs::create_directories(d); chmod(d.c_str(), 01777); },
       me, "writable by group or others"},
      {"a link to a directory",
       [](const fs::path& d) {
         // Creating the sibling also creates the parent directory, without which the link could
         // not be made.
         fs::create_directories(d.parent_path() / "elsewhere");
         fs::create_directory_symlink(d.parent_path() / "elsewhere", d);
       },
       me, "not a directory"},
      {"database planted as a link",
       [](const fs::path& d) {
         fs::create_directories(d);
         // Owner and mode are in order here, so the refusal can only come from the database entry.
         chmod(d.c_str(), 0700);
         std::ofstream(d.parent_path() / "victim.db") << "x";
         fs::create_symlink(d.parent_path() / "victim.db", d / "daemon.db");
       },
       me, "daemon.db is a symbolic link"},
      {"database planted as a dangling link",
       [](const fs::path& d) {
         fs::create_directories(d);
         chmod(d.c_str(), 0700);
         // The target does not exist, so a check that follows links would report that there is no
         // database; the link itself has to be examined.
         fs::create_symlink(d.parent_path() / "nothing.db", d / "daemon.db");
       },
       me, "daemon.db is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    Config config;
    config.privileged = true;
    config.db_path = root / "lib/ondara/daemon.db";
    config.socket_path = root / "run/ondac/daemon.sock";
    config.pid_path = root / "run/ondac/daemon.pid";
    // Must come before prepare_dirs, which would otherwise create a clean directory and leave the
    // row nothing to test.
    c.make(config.data_dir());
    const auto r = prepare_dirs(config, c.owner);
    if (c.error_part.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(mode_of(config.data_dir()), 0700u);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
      EXPECT_NE(r.error().find(config.data_dir().string()), std::string::npos) << r.error();
      // This also fixes the order: the data directory is judged before the run directory is
      // created.
      EXPECT_FALSE(fs::exists(config.run_dir()));  // nothing further was made
    }
  }
}

// The run directory holds the socket and the PID file: it is trusted on the same terms as the
// data directory, and a refusal names it and what is wrong.
TEST(PrepareDirs, SystemRunDirectoryIsRefusedUnlessOwnedAndNotWritableByOthers) {
  const auto me = static_cast<std::uint32_t>(geteuid());
  struct Case {
    std::string name;
    std::function<void(const fs::path& run)> make;
    std::uint32_t owner;     // of the run directory
    std::string error_part;  // empty: accepted
  };
  // Builds a row's setup step for a given mode. The inner lambda captures the mode by value
  // because it runs after this call has returned. The chmod is needed as the umask would strip
  // bits: 0775 under 022 would be created as 0755 and be accepted.
  const auto dir_with = [](mode_t mode) {
    return [mode](const fs::path& d) {
      fs::create_directories(d);
      chmod(d.c_str(), mode);
    };
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, me, ""},
      {"own", dir_with(0755), me, ""},
      {"another user's",
       [](const fs::path& d) {
         fs::create_directories(d);
         chmod(d.c_str(), 0755);
         // A failing ASSERT returns from this lambda only, not from the test, which then carries
         // on with the directory as it is.
         ASSERT_EQ(chown(d.c_str(), 4242, 4242), 0);
       },
       4242, fmt::format("owned by uid 4242, not by uid {}", me)},
      {"group-writable", dir_with(0775), me, "writable by group or others"},
      {"world-writable, sticky", dir_with(01777), me, "writable by group or others"},
      {"a link to a directory",
       [](const fs::path& d) {
         fs::create_directories(d.parent_path() / "elsewhere");
         fs::create_directory_symlink(d.parent_path() / "elsewhere", d);
       },
       me, "not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != me && me != 0) continue;  // giving a directory to another user needs root
    TempDir root;
    Config config;
    config.privileged = true;
    config.db_path = root / "lib/ondara/daemon.db";
    config.socket_path = root / "run/ondac/daemon.sock";
    config.pid_path = root / "run/ondac/daemon.pid";
    // Only the run directory is prepared. The data directory is missing and can be created, so a
    // refusal has to come from the run directory.
    c.make(config.run_dir());
    // The expected owner stays the test's uid in all rows; unlike in the data directory table, the
    // wrong owner is made by a real chown.
    const auto r = prepare_dirs(config, me);
    if (c.error_part.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      // Covers creation as well as an existing directory: in the "missing" row prepare_dirs has to
      // make it with this mode.
      EXPECT_EQ(mode_of(config.run_dir()), 0755u);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
      EXPECT_NE(r.error().find(config.run_dir().string()), std::string::npos) << r.error();
    }
  }
}

TEST(PrepareDirs, UncreatableDirectoryIsAnErrorNamingIt) {
  TempDir home;
  // No directory can be made below a regular file, whoever runs the test, so the failure does not
  // depend on permissions.
  std::ofstream(home / "file") << "x";
  const auto config = user_config(home / "file");  // the home is a regular file
  const auto r = prepare_dirs(config);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("cannot create"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace ondac::daemon
