/*
 * Checks the PID file that keeps a second daemon from starting. PidFileGuard::acquire opens and
 * locks the file and writes the process's PID, and the guard's destruction removes the file and
 * frees the lock. The lock, not the text in the file, decides whether a daemon is running;
 * parse_pid reads the text so that the refusal can name the holder. While a guard is held it can
 * also clear a socket left behind by an earlier run.
 */
#include "spine/pid_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "temp_dir.hpp"

namespace ondac::daemon {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A missing file also reads as an empty string, so tests that care about existence check it
// separately.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole content; the temporary stream is flushed and closed at the end of the
// statement, before the next step reads the file.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(ParsePid, TrimsAndAcceptsOnePlus) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> pid;
  };
  // Outer whitespace is dropped, inner whitespace is not. 4294967295 is the largest 32-bit value;
  // one more is rejected and does not wrap to 0.
  const Case cases[] = {
      {"4242", 4242},       {" 4242\n", 4242},   {"\t+17 ", 17},        {"0", 0},
      {"4294967295", 4294967295u},                {"4294967296", std::nullopt},
      {"", std::nullopt},   {"  \n", std::nullopt}, {"+", std::nullopt}, {"++5", std::nullopt},
      {"-5", std::nullopt}, {"5x", std::nullopt}, {"5 6", std::nullopt}, {"abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pid(c.text), c.pid) << "'" << c.text << "'";
}

// Another daemon: a separate open of the file holding the lock, as a second process would.
struct OtherHolder {
  // Opened without O_TRUNC, so the content the test wrote beforehand stays. flock belongs to the
  // open file, which is why two opens conflict even within one process.
  explicit OtherHolder(const fs::path& p) : fd(open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the only descriptor of this open also releases the lock.
  ~OtherHolder() { close(fd); }
  int fd;
};

TEST(PidFile, WritesThePidWithoutNewlineAndRemovesItOnRelease) {
  TempDir dir;
  const auto path = dir / "run/daemon.pid";  // a missing parent is created
  {
    auto guard = PidFileGuard::acquire(path);
    ASSERT_TRUE(guard.ok()) << guard.error();
    EXPECT_EQ(read_file(path), std::to_string(getpid()));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(PidFile, StaleFilesAreOverwrittenWhateverTheyHold) {
  // No lock held: a dead pid, a live unrelated pid (our parent), text, and a longer number that
  // must not leave digits behind.
  for (const std::string& old : std::vector<std::string>{"999999999", std::to_string(getppid()), "not a pid", "-3",
                                                          "12345678901\n"}) {
    TempDir dir;
    const auto path = dir / "daemon.pid";
    write_file(path, old);
    auto guard = PidFileGuard::acquire(path);
    ASSERT_TRUE(guard.ok()) << old << ": " << guard.error();
    // Shows that the old text is cut off: writing 4321 over "12345678901" without truncating would
    // leave "43215678901".
    EXPECT_EQ(read_file(path), std::to_string(getpid())) << old;
  }
}

TEST(PidFile, ARunningDaemonIsNamedAndItsFileLeftAlone) {
  struct Case {
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {" +4242\n", "Daemon already running (PID 4242)"},
      {"4242", "Daemon already running (PID 4242)"},
      {"", "Daemon already running (PID unknown)"},  // caught between its truncate and its write
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "daemon.pid";
    write_file(path, c.content);
    OtherHolder other(path);
    const auto guard = PidFileGuard::acquire(path);
    ASSERT_FALSE(guard.ok());
    EXPECT_EQ(guard.error(), c.message);
    // Truncating before the lock is won would wipe the running daemon's PID, so the content must
    // be unchanged after the refusal.
    EXPECT_EQ(read_file(path), c.content);
  }
}

TEST(PidFile, SecondGuardFailsWhileTheFirstHoldsAndSucceedsAfter) {
  TempDir dir;
  const auto path = dir / "daemon.pid";
  {
    auto first = PidFileGuard::acquire(path);
    ASSERT_TRUE(first.ok());
    const auto second = PidFileGuard::acquire(path);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Daemon already running (PID " + std::to_string(getpid()) + ")");
    EXPECT_EQ(read_file(path), std::to_string(getpid()));
  }
  // The first guard's scope has ended, so its lock is free and the file can be made anew.
  EXPECT_TRUE(PidFileGuard::acquire(path).ok());
}

TEST(PidFile, LockIsHeldAcrossProcessesAndNotInheritedByAChildProgram) {
  TempDir dir;
  const auto path = dir / "daemon.pid";
  auto guard = PidFileGuard::acquire(path);
  ASSERT_TRUE(guard.ok());

  // Whatever descriptor holds the lock is closed on exec.
  int lock_fd = -1;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // Finds the lock's descriptor without help from the guard: each entry in /proc/self/fd links
    // to the opened file's resolved path. Entries that cannot be read are skipped through the
    // error code.
    if (fs::read_symlink(entry.path(), ec) == path) lock_fd = std::stoi(entry.path().filename().string());
  }
  ASSERT_GE(lock_fd, 0);
  EXPECT_NE(fcntl(lock_fd, F_GETFD) & FD_CLOEXEC, 0);

  // A separate process cannot take it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child must open the file again. The descriptor inherited through fork shares the
    // parent's lock, and flock on it would succeed.
    const int fd = open(path.c_str(), O_RDWR);
    // _exit skips destructors, so the child's copy of the guard does not remove the parent's file.
    // Status 0 means the lock was refused because it is held, not for some other error.
    _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PidFile, ReleaseLeavesAFileThatIsNoLongerOurs) {
  TempDir dir;
  const auto path = dir / "daemon.pid";
  {
    auto guard = PidFileGuard::acquire(path);
    ASSERT_TRUE(guard.ok());
    // Someone removed our file and another daemon made its own at the path.
    fs::remove(path);
    // The path now names a new file while the guard still holds the removed one, so release may
    // not delete by path alone.
    write_file(path, "777");
  }
  EXPECT_EQ(read_file(path), "777");
}

TEST(PidFile, NeverWritesThroughASymbolicLink) {
  TempDir dir;
  write_file(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "daemon.pid");
  const auto guard = PidFileGuard::acquire(dir / "daemon.pid");
  ASSERT_FALSE(guard.ok());
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(guard.error().rfind("Failed to write PID file: ", 0), 0u) << guard.error();
  EXPECT_EQ(read_file(dir / "victim"), "keep");
}

// Leaves a socket file with no listener: bind creates the entry and close does not remove it.
void make_socket_file(const fs::path& p) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, because the copy below includes the terminating zero byte.
  ASSERT_LT(p.native().size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, p.c_str(), p.native().size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
}

TEST(PidFile, StaleSocketRemovalTakesOnlySockets) {
  TempDir dir;
  auto guard = PidFileGuard::acquire(dir / "daemon.pid");
  ASSERT_TRUE(guard.ok());

  make_socket_file(dir / "daemon.sock");
  ASSERT_TRUE(guard->remove_stale_socket(dir / "daemon.sock").ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "daemon.sock")));

  EXPECT_TRUE(guard->remove_stale_socket(dir / "daemon.sock").ok());  // nothing there

  write_file(dir / "not-a-socket", "data");
  // Anything other than a socket counts as success but stays in place, as the next check confirms.
  EXPECT_TRUE(guard->remove_stale_socket(dir / "not-a-socket").ok());
  EXPECT_EQ(read_file(dir / "not-a-socket"), "data");
}

}  // namespace
}  // namespace ondac::daemon
