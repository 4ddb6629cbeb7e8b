// The real ondacd with a fixture geo pack under ONDACD_GEOIP_PACK: places in LookupGeo, a pack
// that is one byte short, and network detail switched off by the trusted test client, which
// empties host traffic and connections and holds across a restart.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../core/temp_dir.hpp"
#include "../geo/fixture_pack.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the real daemon binary as a child process and checks it from outside: by newline-ended
// JSON-RPC over its Unix socket, by the command-line client, and by the log that takes its output.
// A test writes a pack into its own temporary home, starts a GeoDaemon on it and waits for ready()
// before the first request. Log text is judged only after stop(), when the child has been reaped
// and can write no more.
std::string geo_e2e_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One ondacd in user mode under `home`, the pack named by ONDACD_GEOIP_PACK.
class GeoDaemon {
 public:
  GeoDaemon(const fs::path& home, const fs::path& pack, const fs::path& log) : log_(log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // Both output streams share this one descriptor. Appending keeps earlier text, so each
      // daemon needs a log path of its own: ready() would otherwise match the lines of a previous
      // run.
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 2);
      ::dup2(fd, 1);
      ::setenv("ONDACD_MODE", "user", 1);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("ONDACD_GEOIP_PACK", pack.c_str(), 1);
      ::unsetenv("SPDLOG_LEVEL");
      ::execl(ONDACD_PATH, "ondacd", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Reaps the child even when a failed ASSERT leaves the test early. After an explicit stop() this
  // does nothing, because pid_ is already -1.
  ~GeoDaemon() { stop(SIGKILL); }

  // Started, and the pack read (a worker reads it at start-up; lookups answer without it until then).
  bool ready() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      const std::string text = geo_e2e_read(log_);
      // Both texts must be there, in either order. "GeoIP" also occurs in the warnings about an
      // unusable pack, so a daemon that refused its pack counts as ready too.
      if (text.find("ondacd ready") != std::string::npos && text.find("GeoIP") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void stop(int signal_number = SIGTERM) {
    // Covers a failed fork and a second call. Without it, kill() with -1 would signal every
    // process the test may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, signal_number);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  fs::path log_;
};

// Sends one request on a connection of its own and returns the reply with its newline. Failures
// come back as plain text, so they show up in the caller's comparison.
std::string geo_e2e_ask(const fs::path& socket_path, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed struct and the size less one keep the path NUL-terminated.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return "connect failed";
  }
  const std::string out = line + "\n";
  if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
    ::close(fd);
    return "write failed";
  }
  std::string reply;
  char buf[65536];
  // A stream socket may deliver a reply in pieces, so reading goes on until the newline. End of
  // file or an error returns what has arrived so far, possibly nothing.
  while (reply.find('\n') == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

// The trusted command-line test client's reply, or why it could not answer.
std::string geo_e2e_trusted(const fs::path& socket_path, const std::string& line) {
  // The single quotes carry the JSON's double quotes through the shell unchanged, so neither the
  // path nor the line may contain a single quote.
  const std::string command = std::string(ONDARA_TEST_CLI_PATH) + " '" + socket_path.string() + "' '" + line + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// The stream is closed on return, so the bytes are handed over before a daemon is started on the
// file.
void geo_e2e_write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(GeoE2e, FixturePackAnswersAndNetworkDetailHoldsAcrossARestart) {
  if (::geteuid() != 0) GTEST_SKIP() << "the test client is trusted only while it is root-owned";
  ondac::daemon::testing::TempDir home;
  const fs::path pack = home.path() / "geoip.pack";
  geo_e2e_write(pack, ondac::daemon::geo::test::fixture_bytes(ondac::daemon::geo::test::standard_fixture()));
  const fs::path log = home.path() / "ondacd.log";
  const fs::path socket = home.path() / ".ondac" / "daemon.sock";
  {
    GeoDaemon daemon(home.path(), pack, log);
    ASSERT_TRUE(daemon.ready()) << geo_e2e_read(log);
    EXPECT_NE(geo_e2e_ask(socket, R"({"jsonrpc":"2.0","method":"LookupGeo","params":{"ips":["fec0::2","10.1.1.1"]},"id":1})")
                  .find(R"({"asn":64512,"cdn":false,"country":"ZZ","ip":"fec0::2","org":"Sealed Test Net","scope":"public"})"),
              std::string::npos);
    // The same method and parameters are refused when this process sends them itself and accepted
    // through the client below: the caller decides, not the request.
    const std::string refused = geo_e2e_ask(socket, R"({"jsonrpc":"2.0","method":"SetNetworkDetail","params":{"on":false},"id":2})");
    EXPECT_NE(refused.find("-32010"), std::string::npos) << refused;
    const std::string off = geo_e2e_trusted(socket, R"({"jsonrpc":"2.0","method":"SetNetworkDetail","params":{"on":false},"id":3})");
    // The newline is a separate ordinary literal because a raw string would keep the backslash and
    // the n as two characters.
    EXPECT_EQ(off, R"({"jsonrpc":"2.0","result":{"network_interval":"auto","on":false},"id":3})" "\n");
    EXPECT_EQ(geo_e2e_ask(socket, R"({"jsonrpc":"2.0","method":"GetHostTraffic","params":{"since":0},"id":4})"),
              R"({"jsonrpc":"2.0","result":[],"id":4})" "\n");
    EXPECT_NE(geo_e2e_ask(socket, R"({"jsonrpc":"2.0","method":"GetConnections","id":5})").find(R"("connections":[])"),
              std::string::npos);
    // Ends the first daemon with SIGTERM; leaving it to the destructor would kill it without a
    // chance to shut down.
    daemon.stop();
  }
  const fs::path second_log = home.path() / "second.log";
  // Same home, new process: the "on":false read below can only come from what the first run left
  // there.
  GeoDaemon again(home.path(), pack, second_log);
  ASSERT_TRUE(again.ready()) << geo_e2e_read(second_log);
  EXPECT_EQ(geo_e2e_ask(socket, R"({"jsonrpc":"2.0","method":"GetNetworkDetail","id":6})"),
            R"({"jsonrpc":"2.0","result":{"network_interval":"auto","on":false},"id":6})" "\n");
  EXPECT_EQ(geo_e2e_trusted(socket, R"({"jsonrpc":"2.0","method":"SetNetworkDetail","params":{"on":true},"id":7})"),
            R"({"jsonrpc":"2.0","result":{"network_interval":"auto","on":true},"id":7})" "\n");
}

// Whether the pack is usable, and the date of its data, are said at start-up before anyone asks;
// a file above the bound is refused without being read.
TEST(GeoE2e, ThePackIsReadAndSaidAtStartUp) {
  ondac::daemon::testing::TempDir home;
  const fs::path good = home.path() / "geoip.pack";
  geo_e2e_write(good, ondac::daemon::geo::test::fixture_bytes(ondac::daemon::geo::test::standard_fixture()));
  // Access and modification time, in that order. Set after the write, which would otherwise leave
  // the current time; the expected data_date is the day of this stamp.
  const timespec data_date[2] = {{1781719200, 0}, {1781719200, 0}};  // 2026-06-17T18:00:00Z
  ASSERT_EQ(::utimensat(AT_FDCWD, good.c_str(), data_date, 0), 0);
  const fs::path huge = home.path() / "huge.pack";  // sparse: nothing is written
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // One byte over the limit, 268435456 + 1 = 268435457, is the smallest size that must be
    // refused.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(ondac::daemon::geo::kMaxPackBytes + 1)), 0);
    ::close(fd);
  }
  struct Case {
    fs::path pack;
    std::string said;
  };
  const Case cases[] = {
      {good, "INFO ondacd::geo: GeoIP pack ready path=" + good.string() + " data_date=2026-06-17"},
      {huge, "WARN ondacd::geo: GeoIP file cannot be mapped, lookup disabled path=" + huge.string() +
                 " error=268435457 bytes, more than the 268435456 a pack may have"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pack.string());
    // Named after the pack, giving geoip.log and huge.log, so one case cannot pass on the other's
    // lines.
    const fs::path log = home.path() / (c.pack.stem().string() + ".log");
    GeoDaemon daemon(home.path(), c.pack, log);
    ASSERT_TRUE(daemon.ready()) << geo_e2e_read(log);
    daemon.stop();
    const std::string text = geo_e2e_read(log);
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
  }
}

TEST(GeoE2e, APackOneByteShortLeavesScopesOnlyWithOneWarning) {
  ondac::daemon::testing::TempDir home;
  const fs::path pack = home.path() / "short.pack";
  auto bytes = ondac::daemon::geo::test::fixture_bytes(ondac::daemon::geo::test::standard_fixture());
  // Only the last byte is missing; everything before it is still a well-formed fixture.
  bytes.pop_back();
  geo_e2e_write(pack, bytes);
  const fs::path log = home.path() / "ondacd.log";
  const fs::path socket = home.path() / ".ondac" / "daemon.sock";
  GeoDaemon daemon(home.path(), pack, log);
  ASSERT_TRUE(daemon.ready()) << geo_e2e_read(log);
  // Two lookups, so that a warning repeated for each request would appear in the log more than
  // once.
  for (int id = 1; id <= 2; ++id) {
    // The scope is still answered without a pack, while asn, country and org are null.
    EXPECT_EQ(geo_e2e_ask(socket, R"({"jsonrpc":"2.0","method":"LookupGeo","params":{"ips":["8.8.8.8"]},"id":)" +
                                      std::to_string(id) + "}"),
              R"({"jsonrpc":"2.0","result":[{"asn":null,"cdn":false,"country":null,"ip":"8.8.8.8","org":null,"scope":"public"}],"id":)" +
                  std::to_string(id) + "}\n");
  }
  daemon.stop();
  const std::string text = geo_e2e_read(log);
  const std::string warning = "GeoIP file is not a valid packed file, lookup disabled";
  const auto first = text.find(warning);
  EXPECT_NE(first, std::string::npos) << text;
  // Searches on from just past the first match. If there was none, npos + 1 wraps to 0 and the
  // whole text is searched again, so only the check above fails.
  EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << text;
}

}  // namespace
