// The daemon link against a scripted stand-in for ondacd on a temporary socket: connecting,
// framing, ids, closing, and peers that misbehave.
#include "ondara/core/link/daemon_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>

#include "daemon_client_access.hpp"
#include "fake_daemon.hpp"
#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"

namespace ondara::core {
namespace {

using namespace std::chrono_literals;
using ondac::cli::testing::by_method;
using ondac::cli::testing::FakeDaemon;
using ondac::cli::testing::FullListener;
using ondac::cli::testing::MethodScript;
using ondac::cli::testing::raw;
using ondac::cli::testing::reply_error;
using ondac::cli::testing::reply_result;
using ondac::cli::testing::Step;
using ondac::cli::testing::TempDir;

// The answer scripted for GetStatus in several tests; its version, 1.0.3, is what they wait for or
// compare with.
const std::string kStatus = R"({"version":"1.0.3","process_count":7,"uptime_secs":3})";

// A listening socket that is never accepted from: connects succeed while its backlog has room.
struct SilentListener {
  std::string path;
  int fd = -1;
  explicit SilentListener(std::string p) : path(std::move(p)) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies without a length check, so the path may have at most 107 bytes: sun_path holds 108,
    // and the zeroed struct supplies the terminating zero.
    std::memcpy(addr.sun_path, path.data(), path.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  ~SilentListener() { ::close(fd); }
  // Blocks until a connection is waiting, unless the listener was made non-blocking. The caller
  // owns the returned descriptor and closes it.
  int accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

// The path has to be set before connect(). The outcome is known when connect() returns, so callers
// check isConnected() and lastError() without running the event loop.
void connect_to(DaemonClient& client, const std::string& path) {
  client.setSocketPath(QString::fromStdString(path));
  client.connect();
}

// The request log as parsed JSON objects.
std::vector<ondac::Json> parsed(const std::vector<std::string>& lines) {
  std::vector<ondac::Json> out;
  for (const auto& l : lines) {
    auto j = ondac::read_json(l);
    EXPECT_TRUE(j.ok()) << l;
    // An unreadable line fails the test but keeps its place as a null value, so positions in the
    // result still match those in the log.
    out.push_back(j.ok() ? *j : ondac::Json());
  }
  return out;
}

TEST(DaemonLink, ConnectFailuresBecomeTexts) {
  TempDir dir;
  const std::string refusing = ondac::cli::testing::refusing_socket(dir, "refusing.sock");
  struct Case {
    std::string path;
    QString text;
  };
  // The overlong row is built to 108 bytes whatever the directory is called: a directory path of
  // 20 gives 20 + 1 + 87. In the last row the explicit length of 8 keeps the embedded zero byte;
  // without it the string would end at "/tmp/a". On Linux, errno 2 is a missing file and 111 a
  // refused connection.
  const std::vector<Case> cases = {
      {dir.file("missing.sock"), "Cannot connect to daemon (errno 2)"},
      {refusing, "Cannot connect to daemon (errno 111)"},
      {dir.path() + "/" + std::string(107 - dir.path().size(), 'x'),
       "Cannot connect to daemon: the socket path is longer than 107 bytes"},
      {"", "Cannot connect to daemon: invalid socket path"},
      {std::string("/tmp/a\0b", 8), "Cannot connect to daemon: invalid socket path"},
  };
  for (const auto& c : cases) {
    // A fresh client for each row, so an error text left by the row before cannot satisfy the
    // check.
    DaemonClient client;
    int connected_hook = 0;
    client.onConnected = [&] { ++connected_hook; };
    connect_to(client, c.path);
    EXPECT_FALSE(client.isConnected()) << c.path;
    EXPECT_EQ(client.lastError(), c.text) << c.path;
    EXPECT_EQ(connected_hook, 0);
  }
}

// A socket served by a process that is neither root nor the app's user: the link refuses it before
// anything is written, says why in lastError as ondac does, and calls no connected hook (which would
// send the first requests). The server is a child that becomes another user before it listens (the
// kernel reports who listened); it counts the bytes it receives until the app closes its end.
TEST(DaemonLink, ADaemonOfAnotherUserIsRefusedBeforeAnyRequest) {
  if (::geteuid() != 0) GTEST_SKIP() << "serving as another user needs root";
  TempDir dir;
  const std::string path = dir.file("foreign.sock");
  // The first pipe tells the parent that the child is listening; the second brings back the number
  // of bytes the child received.
  int ready[2];
  int told[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(told), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child never returns into the test framework: it leaves by _exit() or is killed. Otherwise
  // it would run the parent's destructors and report results a second time.
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
    // The group has to change first: once the user id is no longer root, the process may not
    // switch to another group.
    if (::setresgid(4242, 4242, 4242) != 0 || ::setresuid(4242, 4242, 4242) != 0) ::_exit(2);
    if (::listen(fd, 8) != 0) ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    const int peer = ::accept(fd, nullptr, nullptr);
    std::uint32_t received = 0;
    char buffer[256];
    // Runs until the app closes its end and read() returns 0. When accept() failed, the loop is
    // skipped and the count stays 0.
    for (ssize_t n; peer >= 0 && (n = ::read(peer, buffer, sizeof buffer)) > 0;) received += std::uint32_t(n);
    (void)!::write(told[1], &received, sizeof received);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  ::close(told[1]);
  // Ends the child and closes the pipes on every way out, including a failed ASSERT, which returns
  // from the test at once. The child pauses forever, so waitpid() would not return without the
  // kill.
  struct Reaper {
    pid_t pid;
    int fds[2];
    ~Reaper() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      for (const int fd : fds) ::close(fd);
    }
  } reaper{child, {ready[0], told[0]}};
  char c = 0;
  // A child that failed during setup has closed its write end, and the parent has closed its own
  // copy. The read then returns 0 and the assertion fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other user's server did not start";

  DaemonClient client;
  int connected_hook = 0;
  // The hook sends a request, so a link that wrongly counted as connected would show up both in
  // the hook count and in the server's byte count.
  client.onConnected = [&] {
    ++connected_hook;
    client.fetchStatus();
  };
  connect_to(client, path);
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(client.lastError(), QStringLiteral("Cannot connect to daemon: the daemon there runs as uid 4242, "
                                               "neither root nor you (uid 0); refusing it"));
  EXPECT_EQ(connected_hook, 0);
  // Without a link the request fails locally: it is recorded under its method name in failures(),
  // and nothing is written.
  client.fetchStatus();
  EXPECT_EQ(client.failures().value(QStringLiteral("GetStatus")), QStringLiteral("Not connected to the daemon"));

  // Whatever the link might have queued goes out before it closes; the server then reads to its
  // end and has seen nothing.
  QCoreApplication::processEvents();
  client.disconnect();
  // Starts at 1 so that the 0 checked below must have come from the child. The child reports only
  // after it sees the end of the connection, so disconnect() has to come before this read.
  std::uint32_t received = 1;
  ASSERT_EQ(::read(told[0], &received, sizeof received), ssize_t(sizeof received));
  EXPECT_EQ(received, 0u);
}

TEST(DaemonLink, APathOf107BytesConnectsAndTheLongerOneNeverReachesIt) {
  TempDir dir;
  // The length comes to 107 for any directory name: a directory path of 20 gives 20 + 1 + 86.
  const std::string path = dir.path() + "/" + std::string(106 - dir.path().size(), 'p');
  ASSERT_EQ(path.size(), 107u);
  SilentListener listener(path);
  DaemonClient client;
  connect_to(client, path);
  EXPECT_TRUE(client.isConnected());
  EXPECT_EQ(client.lastError(), std::nullopt);
  // One byte more would once have been cut back to this very socket.
  connect_to(client, path + "z");
  EXPECT_FALSE(client.isConnected());
  // Takes the first connection off the queue. The listener then becomes non-blocking, so the
  // second accept fails at once when nothing else is waiting, instead of blocking the test.
  const int first = listener.accept();
  EXPECT_GE(first, 0);
  ::fcntl(listener.fd, F_SETFL, O_NONBLOCK);
  EXPECT_LT(listener.accept(), 0) << "the 108-byte path reached the 107-byte socket";
  ::close(first);
}

TEST(DaemonLink, AFullBacklogFailsAtOnce) {
  TempDir dir;
  FullListener full(dir);
  DaemonClient client;
  // connect() runs on the caller's thread, so the time is checked as well as the text: it must
  // report the full backlog (errno 11, try again) and not wait for room in it.
  const auto start = std::chrono::steady_clock::now();
  connect_to(client, full.socket_path());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(client.lastError(), "Cannot connect to daemon (errno 11)");
}

TEST(DaemonLink, FramingDeliversWholeRepliesInOrder) {
  const std::string a = R"({"jsonrpc":"2.0","id":1,"result":{"version":"a","process_count":1,"uptime_secs":1}})";
  const std::string b = R"({"jsonrpc":"2.0","id":2,"result":{"version":"b","process_count":2,"uptime_secs":1}})";
  const std::string c = R"({"jsonrpc":"2.0","id":3,"result":{"version":"c","process_count":3,"uptime_secs":1}})";
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::vector<QString> versions;  // every daemonVersion published, in order
    bool closed;
  };
  // The three writes of the split row carry bytes 0 to 9, 10 to 39 and 40 to the end, so no piece
  // is a whole line. In the first row the doubled line feed makes an empty line between two
  // replies, which must publish nothing.
  const std::vector<Case> cases = {
      {"three in one write", {raw(a + "\n" + b + "\n\n" + c + "\n")}, {"a", "b", "c"}, false},
      {"one over three writes",
       {Step{{a.substr(0, 10), a.substr(10, 30), a.substr(40) + "\n"}}},
       {"a"},
       false},
      {"a carriage-return line is dropped", {raw("\r\n" + a + "\n" + b + "\n")}, {"a", "b"}, false},
      {"a tail after the last line feed is lost at the close",
       {raw(a + "\n" + b, Step::Then::Close)},
       {"a"},
       true},
      {"a reply, then the close", {raw(a + "\n", Step::Then::Close)}, {"a"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stand-in answers once it has read all three requests: a peer that closes with a request
    // still unread resets the link instead of closing it, whenever that request comes late.
    std::vector<Step> script{Step{}, Step{}};
    // The case's own step becomes the third, so all its bytes go out in answer to the third
    // request.
    script.insert(script.end(), c.script.begin(), c.script.end());
    script.push_back(ondac::cli::testing::silence());  // then log, answer nothing, stay open
    FakeDaemon daemon(script);
    DaemonClient client;
    std::vector<QString> versions;
    // A cleared version is recorded as "-", so a change to none would appear as an extra entry in
    // the comparison.
    QObject::connect(&client, &DaemonClient::daemonVersionChanged,
                     [&](const std::optional<QString>& v) { versions.push_back(v.value_or("-")); });
    connect_to(client, daemon.socket_path());
    ASSERT_TRUE(client.isConnected());
    client.fetchStatus();
    client.fetchStatus();
    client.fetchStatus();
    ASSERT_TRUE(run_until([&] {
      return versions.size() >= c.versions.size() && (!c.closed || !client.isConnected());
    }));
    // The wait above ends as soon as enough versions have come; one more round lets a surplus one
    // arrive before the lists are compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(versions, c.versions);
    EXPECT_EQ(client.isConnected(), !c.closed);
    EXPECT_EQ(client.lastError(), c.closed ? std::optional<QString>("The daemon closed the connection")
                                           : std::nullopt);
  }
}

TEST(DaemonLink, IdsGrowAcrossLinksAndARefusedRequestUsesOne) {
  MethodScript script;
  FakeDaemon daemon(by_method, script);  // answers nothing
  DaemonClient client;
  connect_to(client, daemon.socket_path());
  client.fetchStatus();
  client.fetchSystemState();
  client.fetchCpuBreakdown();
  ASSERT_TRUE(daemon.wait_for_requests(3, 10s));
  EXPECT_EQ(client.pendingCount(), 3u);
  // Closing drops the three unanswered requests from the pending table, but the id counter goes
  // on.
  client.disconnect();
  EXPECT_EQ(client.pendingCount(), 0u);
  client.fetchStatus();  // refused: id 4
  EXPECT_EQ(client.failures().value("GetStatus"), "Not connected to the daemon");
  // A refused request is noted in failures() only; lastError() is about the link, which was closed
  // on purpose.
  EXPECT_EQ(client.lastError(), std::nullopt);
  connect_to(client, daemon.socket_path());
  client.fetchStatus();
  // The log covers both links. It reaches four entries, not five, because the refused request was
  // never sent: the ids are 1, 2, 3 and 5.
  ASSERT_TRUE(daemon.wait_for_requests(4, 10s));
  const auto log = parsed(daemon.requests());
  const std::vector<ondac::Json> expected = {
      {{"jsonrpc", "2.0"}, {"method", "GetStatus"}, {"params", ondac::Json::object()}, {"id", 1}},
      {{"jsonrpc", "2.0"}, {"method", "GetSystemState"}, {"params", ondac::Json::object()}, {"id", 2}},
      {{"jsonrpc", "2.0"}, {"method", "GetCpuBreakdown"}, {"params", ondac::Json::object()}, {"id", 3}},
      {{"jsonrpc", "2.0"}, {"method", "GetStatus"}, {"params", ondac::Json::object()}, {"id", 5}},
  };
  EXPECT_EQ(log, expected);
  // Requests are written compact, one per line.
  EXPECT_EQ(daemon.requests()[0].find(' '), std::string::npos);
}

TEST(DaemonLink, DisconnectWhenIdleWaitsForTheLastReply) {
  MethodScript script;
  // Only GetStatus has an answer. A request of another method is logged and stays pending, which
  // is how this test holds a link open.
  script.answers["GetStatus"] = reply_result(kStatus);
  FakeDaemon daemon(by_method, script);
  DaemonClient client;
  connect_to(client, daemon.socket_path());

  // Nothing pending: closes at once.
  client.disconnectWhenIdle();
  EXPECT_FALSE(client.isConnected());

  connect_to(client, daemon.socket_path());
  client.fetchSystemState();  // never answered
  client.fetchStatus();
  client.disconnectWhenIdle();
  EXPECT_TRUE(client.isConnected());
  // The status reply has been handled here while the system state request is still pending, so one
  // reply alone must not trigger the close.
  ASSERT_TRUE(run_until([&] { return client.daemonVersion().has_value(); }));
  EXPECT_TRUE(client.isConnected()) << "an unanswered request holds the close back";

  // A reply to an id nobody waits for still runs the idle check.
  DaemonClientTestAccess::forget(client, "GetSystemState");
  daemon.push(R"({"jsonrpc":"2.0","id":99,"result":{}})" "\n");
  ASSERT_TRUE(run_until([&] { return !client.isConnected(); }));
  EXPECT_EQ(client.lastError(), std::nullopt);

  // keepOpen cancels the mark.
  connect_to(client, daemon.socket_path());
  client.fetchStatus();
  client.disconnectWhenIdle();
  client.keepOpen();
  // The first of the two status requests may or may not be in the log yet, so this count does not
  // show that both were answered; the wait for an empty pending table does.
  const auto before = daemon.requests().size();
  client.fetchStatus();
  ASSERT_TRUE(daemon.wait_for_requests(before + 1, 10s));
  // An empty pending table is the moment at which a mark still in force would have closed the
  // link.
  ASSERT_TRUE(run_until([&] { return client.pendingCount() == 0; }));
  EXPECT_TRUE(client.isConnected());
}

TEST(DaemonLink, ClosingForgetsPendingActionsAndGeoLookups) {
  MethodScript script;  // answers nothing
  FakeDaemon daemon(by_method, script);
  DaemonClient client;
  connect_to(client, daemon.socket_path());
  DaemonClientTestAccess::send(client, "ApplyAction", R"({"action":"quit","pid":1})");
  int completions = 0;
  bool table_empty_inside = false;
  // On a close the lookup is completed with no places. The table must already be empty when the
  // callback runs, so that a lookup started inside it would not be wiped along with the old ones.
  DaemonClientTestAccess::send_geo(client, {"192.0.2.1"}, [&](const auto& places) {
    ++completions;
    EXPECT_TRUE(places.empty());
    table_empty_inside = DaemonClientTestAccess::geo_pending(client) == 0;
  });
  ASSERT_TRUE(daemon.wait_for_requests(2, 10s));
  connect_to(client, daemon.socket_path());  // connect closes the old link first
  EXPECT_TRUE(client.isConnected());
  // This action was sent, so its outcome is unknown. The one sent after disconnect() never left
  // the client and is reported as not done; the two texts must stay distinct.
  EXPECT_EQ(client.lastActionResult(), "Not known: the connection closed before the daemon answered");
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(table_empty_inside);
  EXPECT_EQ(client.pendingCount(), 0u);

  client.disconnect();
  DaemonClientTestAccess::send(client, "ApplyAction", R"({"action":"quit","pid":1})");
  EXPECT_EQ(client.lastActionResult(), "Not done: not connected to the daemon");
  EXPECT_EQ(client.failures().value("ApplyAction"), "Not connected to the daemon");
}

TEST(DaemonLink, AnOldLinksCloseDoesNotShutTheNextOne) {
  TempDir dir;
  // Serves as a peer driven by hand: the test accepts the connection and writes the bytes itself,
  // which lets it place the reply and the end of the stream back to back.
  SilentListener old_daemon(dir.file("old.sock"));
  MethodScript script;
  script.answers["GetStatus"] = reply_result(kStatus);
  FakeDaemon next_daemon(by_method, script);
  DaemonClient client;
  connect_to(client, old_daemon.path);
  const int peer = old_daemon.accept();
  ASSERT_GE(peer, 0);
  client.fetchStatus();
  // The reply and the end arrive together: the end is queued behind the reply, whose hook opens
  // the next link.
  const std::string old_reply =
      R"({"jsonrpc":"2.0","id":1,"result":{"version":"old","process_count":1,"uptime_secs":1}})" "\n";
  // The line carries id 1, which is the id of the first request of a new client, so it is taken as
  // the answer to the fetchStatus() above.
  ASSERT_EQ(::send(peer, old_reply.data(), old_reply.size(), MSG_NOSIGNAL), ssize_t(old_reply.size()));
  ::close(peer);
  bool reconnected = false;
  client.onStatus = [&] {
    // The reply on the second link runs this same hook; without the guard each reply would open
    // yet another link.
    if (reconnected) return;
    reconnected = true;
    // Reconnects from inside the handling of the old link's reply, while that link's end is still
    // to be processed.
    connect_to(client, next_daemon.socket_path());
    client.fetchStatus();
  };
  ASSERT_TRUE(run_until([&] { return client.daemonVersion() == QString("1.0.3"); }));
  // Gives the end of the old link several chances to be delivered, so that one wrongly applied to
  // the new link would show in the checks below.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(reconnected);
  EXPECT_TRUE(client.isConnected());
  EXPECT_EQ(client.lastError(), std::nullopt);
}

TEST(DaemonLink, AnOverlongLineClosesTheLink) {
  TempDir dir;
  SilentListener listener(dir.file("big.sock"));
  DaemonClient client;
  connect_to(client, listener.path);
  const int peer = listener.accept();
  ASSERT_GE(peer, 0);
  std::atomic<bool> stop{false};
  // Writes from a second thread because send() blocks when the socket buffer is full, and the
  // client empties it only while this thread runs the event loop.
  std::thread writer([&] {
    const std::string block(1 << 20, '[');
    // Goes up to one block past the limit, without a line feed, so the client has to give up on
    // size alone. The bound also ends the thread if the client never closes.
    for (std::size_t sent = 0; !stop && sent <= model::LineSplitter::kMaxLineBytes + block.size();) {
      // The client closes while this thread is still sending; with MSG_NOSIGNAL that is an error
      // return and not a SIGPIPE that ends the test program.
      const ssize_t n = ::send(peer, block.data(), block.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += std::size_t(n);
    }
  });
  const bool closed = run_until([&] { return !client.isConnected(); });
  // The flag alone does not wake a thread blocked in send(); the shutdown that follows does, so
  // join() returns.
  stop = true;
  ::shutdown(peer, SHUT_RDWR);
  writer.join();
  ::close(peer);
  // Asserted only after the join: a failed ASSERT returns from the test, and destroying a thread
  // that was not joined terminates the program.
  ASSERT_TRUE(closed);
  EXPECT_EQ(client.lastError(), "The daemon's reply is too large");
}

TEST(DaemonLink, DeeplyNestedAndUnreadableLinesAreDropped) {
  MethodScript script;
  script.answers["GetStatus"] = reply_result(kStatus);
  FakeDaemon daemon(by_method, script);
  DaemonClient client;
  connect_to(client, daemon.socket_path());
  // The first line is nested 100,000 levels deep and the second 200 levels under an id. The third
  // push holds text that is no JSON, a message of an unknown method, and an array where an object
  // is expected.
  daemon.push(std::string(100'000, '[') + std::string(100'000, ']') + "\n");
  daemon.push("{\"id\":" + std::string(200, '[') + "1" + std::string(200, ']') + "}\n");
  daemon.push("not json\n{\"method\":\"Nothing\",\"params\":{}}\n[1,2]\n");
  // Sent after the bad lines, so its answer shows that the link still reads what follows them.
  client.fetchStatus();
  ASSERT_TRUE(run_until([&] { return client.daemonVersion().has_value(); }));
  EXPECT_TRUE(client.isConnected());
  EXPECT_EQ(client.lastError(), std::nullopt);
  // A dropped line must not be charged to any request.
  EXPECT_TRUE(client.failures().isEmpty());
}

TEST(DaemonLink, APeerThatNeverReadsCostsAtMostTheCap) {
  TempDir dir;
  SilentListener listener(dir.file("deaf.sock"));
  DaemonClient client;
  connect_to(client, listener.path);
  const int peer = listener.accept();
  ASSERT_GE(peer, 0);
  // Big requests fill the socket's buffer, then the queue; every call returns at once.
  const std::string pad(60'000, 'x');
  int sent = 0;
  // The event loop is not run in here, so the close has to come out of a send call itself. The
  // bound of 1000 ends the loop if the cap is never applied.
  while (client.isConnected() && sent < 1000) {
    DaemonClientTestAccess::send(client, "AddWatch", "{\"name\":\"" + pad + "\"}");
    ++sent;
  }
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(client.lastError(), "The daemon is not reading requests");
  // The request that finds the queue over its cap is reported like one made without a link.
  EXPECT_EQ(client.failures().value("AddWatch"), "Not connected to the daemon");
  // Enough went out for the kernel's buffers plus the queue's cap, and no more than that.
  EXPECT_GT(sent, 1'048'576 / 60'000);
  ::close(peer);
}

TEST(DaemonLink, QueuedRequestsArriveIntactOnceThePeerReads) {
  TempDir dir;
  SilentListener listener(dir.file("slow.sock"));
  DaemonClient client;
  connect_to(client, listener.path);
  const int peer = listener.accept();
  ASSERT_GE(peer, 0);
  const std::string pad(30'000, 'y');
  // 30 requests of a little over 30,000 bytes are about 900,000 bytes, less than the 1,048,576 the
  // test above reckons with.
  const int count = 30;  // past the socket buffer, under the queue's cap
  for (int i = 0; i < count; ++i) {
    DaemonClientTestAccess::send(client, "AddWatch", "{\"name\":\"" + pad + "\",\"n\":" + std::to_string(i) + "}");
  }
  ASSERT_TRUE(client.isConnected());
  std::string received;
  std::atomic<bool> done{false};
  // The peer reads on its own thread while this one runs the event loop, which writes out the
  // queue as room appears. `received` belongs to the reader until the join; before that only
  // `done` is shared.
  std::thread reader([&] {
    char buf[65536];
    while (std::count(received.begin(), received.end(), '\n') < count) {
      const ssize_t n = ::recv(peer, buf, sizeof buf, 0);
      if (n <= 0) break;
      received.append(buf, std::size_t(n));
    }
    done = true;
  });
  const bool all = run_until([&] { return done.load(); });
  // If the requests did not all come, the reader is still blocked in recv(); the shutdown ends
  // that call so that join() can return.
  if (!all) ::shutdown(peer, SHUT_RDWR);
  reader.join();
  ASSERT_TRUE(all);
  std::vector<std::string> lines;
  // Cuts at each line feed and leaves out a tail without one, so a request that arrived only in
  // part would be missing from the count below.
  for (std::size_t start = 0, lf; (lf = received.find('\n', start)) != std::string::npos; start = lf + 1) {
    lines.push_back(received.substr(start, lf - start));
  }
  ASSERT_EQ(lines.size(), std::size_t(count));
  const auto log = parsed(lines);
  for (int i = 0; i < count; ++i) {
    // Ids of a new client start at 1, so entry 0 has id 1 and n 0. Checking both for each entry
    // shows that none was lost, doubled or reordered while queued.
    EXPECT_EQ(log[std::size_t(i)]["id"], i + 1);
    EXPECT_EQ(log[std::size_t(i)]["params"]["n"], i);
  }
  EXPECT_TRUE(client.isConnected());
  ::close(peer);
}

TEST(DaemonLink, APeerClosingMidWriteIsAClosedLinkNotASignal) {
  const auto previous = std::signal(SIGPIPE, SIG_DFL);  // a raised SIGPIPE would end the test
  TempDir dir;
  SilentListener listener(dir.file("gone.sock"));
  DaemonClient client;
  connect_to(client, listener.path);
  ::close(listener.accept());
  // The peer has already closed its end, so the loss can be noticed by a failing write or by the
  // end of file seen in processEvents(). Either way the link must report the same text.
  const std::string pad(60'000, 'z');
  for (int i = 0; i < 100 && client.isConnected(); ++i) {
    DaemonClientTestAccess::send(client, "ApplyAction", "{\"name\":\"" + pad + "\"}");
    QCoreApplication::processEvents();
  }
  // Covers the case that the loop used up its 100 rounds before the client noticed the close.
  ASSERT_TRUE(run_until([&] { return !client.isConnected(); }));
  EXPECT_EQ(client.lastError(), "The daemon closed the connection");
  EXPECT_EQ(client.lastActionResult(), "Not done: not connected to the daemon");
  // The signal setting belongs to the whole process, so it is put back for the tests that run
  // after this one.
  std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace ondara::core
