/*
 * Runs the command-line client over real Unix sockets against a scripted fake daemon and checks
 * the exact request lines, results and error messages. A script is a list of steps, each with the
 * bytes to write and whether to close or stay silent afterwards. A call writes one line with the
 * next id, then reads one line, checks its envelope and returns the result or a classified error;
 * read_message() reads a line without matching it to a request. The last tests cover connecting,
 * where the client also checks which user the daemon runs as.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fake_daemon.hpp"
#include "support.hpp"
#include "ondac/client.hpp"

namespace ondac::cli {
namespace {

using testing::FakeDaemon;
using testing::Step;

// Only the tests of a silent peer wait for this; every other test has time to spare.
constexpr std::chrono::milliseconds kShortTimeout{150};
using testing::connected;
using testing::kAmpleTimeout;

// Keys are written in sorted order whatever the order of insertion, which is why z and a swap
// places and whole lines can be compared as strings. An error reply uses up its id like any other:
// after two calls, the first of which failed, the next id is 3.
TEST(Client, WritesOneCompactLinePerRequestWithGrowingIds) {
  FakeDaemon daemon({testing::reply_error(R"({"code":-32001,"message":"gone"})"),
                     testing::reply_result(R"({"b":1,"a":null})")});
  Client client = connected(daemon);
  Json params = Json::object();
  params["z"] = 1;
  params["a"] = "x";
  EXPECT_FALSE(client.call("GetProcessDetail", params).ok());
  auto second = client.call("GetStatus", Json::object());
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(write_json_value(*second), R"({"a":null,"b":1})");
  EXPECT_EQ(client.next_id(), 3u);
  const auto lines = daemon.requests();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            R"({"id":1,"jsonrpc":"2.0","method":"GetProcessDetail","params":{"a":"x","z":1}})");
  EXPECT_EQ(lines[1], R"({"id":2,"jsonrpc":"2.0","method":"GetStatus","params":{}})");
}

// Every way a reply line can be wrong, and the transport message it gives.
TEST(Client, RefusesBadRepliesAsTransportFailures) {
  struct Case {
    const char* what;
    Step step;
    std::string message;
  };
  const std::string envelope = "the daemon's reply has an invalid JSON-RPC version or request id";
  // The id must be the integer that was sent: 1.0, "1", null and -1 are all refused, as is the 2
  // of some other request. The "cut" row holds complete JSON but no newline before the close, and
  // it is still refused, because only the newline shows that the reply arrived whole.
  const Case cases[] = {
      {"closed", testing::close_connection(), "the daemon closed the connection without answering"},
      {"cut", testing::raw(R"({"jsonrpc":"2.0","result":1,"id":1})", Step::Then::Close),
       "the daemon's reply is larger than 33554432 bytes or was cut short"},
      {"garbage", testing::raw("hello\n"), "the daemon sent invalid JSON: "},
      {"two values",
       testing::raw(R"({"jsonrpc":"2.0","result":1,"id":1} 2)"
                    "\n"),
       "the daemon sent invalid JSON: "},
      {"utf8", testing::raw("{\"jsonrpc\":\"2.0\",\"result\":\"\xff\",\"id\":1}\n"),
       "read from the daemon failed: stream did not contain valid UTF-8"},
      {"id 1.0",
       testing::raw(R"({"jsonrpc":"2.0","result":1,"id":1.0})"
                    "\n"),
       envelope},
      {"id string",
       testing::raw(R"({"jsonrpc":"2.0","result":1,"id":"1"})"
                    "\n"),
       envelope},
      {"wrong id",
       testing::raw(R"({"jsonrpc":"2.0","result":1,"id":2})"
                    "\n"),
       envelope},
      {"id null",
       testing::raw(R"({"jsonrpc":"2.0","result":1,"id":null})"
                    "\n"),
       envelope},
      {"id -1",
       testing::raw(R"({"jsonrpc":"2.0","result":1,"id":-1})"
                    "\n"),
       envelope},
      {"version 2",
       testing::raw(R"({"jsonrpc":"2","result":1,"id":1})"
                    "\n"),
       envelope},
      {"no version",
       testing::raw(R"({"result":1,"id":1})"
                    "\n"),
       envelope},
      {"array",
       testing::raw(R"(["2.0",1,1])"
                    "\n"),
       envelope},
      {"neither",
       testing::raw(R"({"jsonrpc":"2.0","id":1})"
                    "\n"),
       "the daemon's reply has neither result nor error"},
      {"notification",
       testing::raw(R"({"jsonrpc":"2.0","method":"ProcessView","params":{}})"
                    "\n"),
       envelope},
      {"silent", testing::silence(), "read from the daemon failed: the daemon did not answer within 0.15 s"},
  };
  for (const auto& c : cases) {
    // Only the silent row runs into its timeout, so it gets the short one, and the message must
    // name it: 150 ms reads as 0.15 s. The other rows get the ample timeout, so that a slow
    // machine cannot turn their expected failure into a timeout.
    const bool silent = c.step.then == Step::Then::Silent;
    FakeDaemon daemon({c.step});
    Client client = connected(daemon, silent ? kShortTimeout : kAmpleTimeout);
    auto r = client.call("GetStatus", Json::object());
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind, CliErrorKind::Transport) << c.what;
    // Expected texts are compared as prefixes, since the wording after "invalid JSON: " comes from
    // the parser. A text that ends in a blank promises such a detail, so the message must then be
    // longer than the prefix.
    EXPECT_EQ(r.error().message.substr(0, c.message.size()), c.message) << c.what;
    if (c.message.back() == ' ') {
      EXPECT_GT(r.error().message.size(), c.message.size()) << c.what;
    }
  }
}

// The order of the keys does not matter, an error of null counts as no error, and blanks around
// the object are allowed, including the carriage return left by a CRLF line end. A result of null
// is a success, not a missing result.
TEST(Client, AcceptsTheEnvelopeVariantsThatAreValid) {
  struct Case {
    std::string line;
    std::string result;  // JSON text, or "" for a failure
  };
  const Case cases[] = {
      {R"({"id":1,"result":null,"jsonrpc":"2.0"})", "null"},
      {R"({"jsonrpc":"2.0","error":null,"result":[1],"id":1})", "[1]"},
      {"  {\"jsonrpc\":\"2.0\",\"result\":{\"b\":2,\"a\":1},\"id\":1}  \r", R"({"a":1,"b":2})"},
  };
  for (const auto& c : cases) {
    FakeDaemon daemon({testing::raw(c.line + "\n")});
    Client client = connected(daemon);
    auto r = client.call("GetStatus", Json::object());
    ASSERT_TRUE(r.ok()) << c.line << ": " << r.error().message;
    EXPECT_EQ(write_json_value(*r), c.result);
  }
}

TEST(Client, ReassemblesSplitWritesAndKeepsBytesAfterAReply) {
  const std::string second = R"({"jsonrpc":"2.0","result":"two","id":2})"
                             "\n";
  // The first step cuts the reply in the middle of a key and of a word, and its last piece also
  // carries the whole reply to the second request. The second step sends nothing, so "two" can
  // only come from bytes the client kept after the first newline; dropping them would end in a
  // timeout.
  FakeDaemon daemon({Step{{R"({"jsonr)", R"(pc":"2.0","res)",
                           R"(ult":"one","id":1})"
                           "\n" +
                               second}},
                     testing::silence()});
  Client client = connected(daemon);
  auto one = client.call("A", Json::object());
  ASSERT_TRUE(one.ok()) << one.error().message;
  EXPECT_EQ(*one, "one");
  auto two = client.call("B", Json::object());  // answered from the buffer
  ASSERT_TRUE(two.ok()) << two.error().message;
  EXPECT_EQ(*two, "two");
}

// The cap counts the newline. The first reply is padded with head.size() + 1 bytes taken off, so
// line and newline together make 33554432 bytes. The second has one more blank and is refused.
// Blanks after the object are valid JSON, so size is the only difference between the two.
TEST(Client, ReadsAReplyOfExactlyTheCapAndRefusesOneByteMore) {
  const std::string head = R"({"jsonrpc":"2.0","result":null,"id":1})";
  const std::string exact = head + std::string(kMaxReplyBytes - head.size() - 1, ' ') + "\n";
  {
    FakeDaemon daemon({testing::raw(exact)});
    Client client = connected(daemon);
    auto r = client.call("GetStatus", Json::object());
    EXPECT_TRUE(r.ok()) << r.error().message;
  }
  {
    FakeDaemon daemon({testing::raw(head + std::string(kMaxReplyBytes - head.size(), ' ') + "\n")});
    Client client = connected(daemon);
    auto r = client.call("GetStatus", Json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "the daemon's reply is larger than 33554432 bytes or was cut short");
  }
}

// The parser recurses once per level, so without a limit a long run of brackets from the daemon
// could exhaust the stack. 127 levels are accepted and the 128th is refused.
TEST(Client, RefusesADeepReplyInsteadOfCrashing) {
  const auto nested = [](std::size_t depth) {
    return R"({"jsonrpc":"2.0","result":)" + std::string(depth, '[') + std::string(depth, ']') +
           R"(,"id":1})"
           "\n";
  };
  {
    FakeDaemon daemon({testing::raw(nested(126))});  // with the envelope: 127 levels
    Client client = connected(daemon);
    EXPECT_TRUE(client.call("GetStatus", Json::object()).ok());
  }
  FakeDaemon daemon({testing::raw(nested(1'000'000))});
  Client client = connected(daemon);
  auto r = client.call("GetStatus", Json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CliErrorKind::Transport);
  // The column shows that parsing stops at the limit and does not go through the million brackets.
  // The text before the first bracket is 26 characters and the envelope is level 1, so level 128
  // is the 127th bracket, at column 26 + 127 = 153.
  EXPECT_EQ(r.error().message,
            "the daemon sent invalid JSON: recursion limit exceeded at line 1 column 153");
}

// The code picks the error kind and the hint added after the daemon's message. Kinds matter beyond
// the text, as the exit status is derived from them. Codes without a hint of their own, such as
// -32700 and -32009, become internal errors with the number in front.
TEST(Client, ClassifiesDaemonErrors) {
  struct Case {
    std::string error;
    CliErrorKind kind;
    std::string message;
  };
  // Code -32000 alone does not decide the kind: the message about a client that could not be
  // identified makes it a transport failure, without the hint about measurements. For -32004 the
  // candidates become ready-made options, with null for an absent start_time and an empty list if
  // they are not an array. A code that is absent, written as -32001.0 or equal to 2^63, one above
  // the signed 64-bit maximum, reads as 0.
  const Case cases[] = {
      {R"({"code":-32012,"message":"busy"})", CliErrorKind::UnavailableData,
       "busy. Another sample is running; retry when it ends"},
      {R"({"code":-32011,"message":"m"})", CliErrorKind::UnavailableData,
       "m. The OS refused the action; check permissions and target state"},
      {R"({"code":-32010,"message":"m"})", CliErrorKind::UnavailableData,
       "m. Check allowed actions with ondac actions settings"},
      {R"({"code":-32008,"message":"Storage operation failed"})", CliErrorKind::Internal,
       "daemon error -32008: Storage operation failed. Check the daemon's storage before retrying"},
      {R"({"code":-32007,"message":"m"})", CliErrorKind::UnavailableData,
       "m. Remove or let an active watch expire before adding one"},
      {R"({"code":-32006,"message":"m"})", CliErrorKind::UnavailableData,
       "m. List the active watches with ondac watch list"},
      {R"({"code":-32005,"message":"m"})", CliErrorKind::UnavailableData,
       "m. Refresh the target with ondac --json top, then pass its current --pid and --start-time "
       "(start_time is clock ticks since boot, not epoch seconds)"},
      {R"({"code":-32004,"message":"m","data":{"candidates":[{"pid":10,"start_time":5},{"pid":11}]}})",
       CliErrorKind::InvalidInput,
       "m. Select one run with: --pid 10 --start-time 5; --pid 11 --start-time null"},
      {R"({"code":-32004,"message":"m","data":{"candidates":{}}})", CliErrorKind::InvalidInput,
       "m. Select one run with: "},
      {R"({"code":-32003,"message":"m"})", CliErrorKind::UnavailableData,
       "m. The OS did not provide this measurement; check platform support and permissions"},
      {R"({"code":-32000,"message":"m"})", CliErrorKind::UnavailableData,
       "m. The OS did not provide this measurement; check platform support and permissions"},
      {R"({"code":-32000,"message":"system error: the daemon could not read who this client is, as it had no file descriptor left (Too many open files); connect again and retry"})",
       CliErrorKind::Transport,
       "system error: the daemon could not read who this client is, as it had no file descriptor "
       "left (Too many open files); connect again and retry"},
      {R"({"code":-32002,"message":"m"})", CliErrorKind::UnavailableData,
       "m. Check whether full monitoring is authorized; limited mode cannot inspect system "
       "processes"},
      {R"({"code":-32001,"message":"m"})", CliErrorKind::UnavailableData,
       "m. Verify the pid and whether the process is still running"},
      {R"({"code":-32602,"message":"'pid' is bad"})", CliErrorKind::InvalidInput, "'pid' is bad"},
      {R"({"code":-32601,"message":"m"})", CliErrorKind::Internal,
       "daemon error -32601: m. Check the installed CLI and daemon versions"},
      {R"({"code":-32700,"message":"m"})", CliErrorKind::Internal, "daemon error -32700: m"},
      {R"({"code":-32009,"message":"m"})", CliErrorKind::Internal, "daemon error -32009: m"},
      {R"({"message":"m"})", CliErrorKind::Internal, "daemon error 0: m"},
      {R"({"code":-32001.0,"message":"m"})", CliErrorKind::Internal, "daemon error 0: m"},
      {R"({"code":9223372036854775808,"message":"m"})", CliErrorKind::Internal,
       "daemon error 0: m"},
      {R"({"code":7})", CliErrorKind::Internal, "daemon error 7: unknown daemon error"},
      {R"("text")", CliErrorKind::Internal, "daemon error 0: unknown daemon error"},
  };
  for (const auto& c : cases) {
    // The reply carries a result of 1 next to the error, so each row also shows that a non-null
    // error wins over a result.
    FakeDaemon daemon({testing::raw(R"({"jsonrpc":"2.0","result":1,"error":)" + c.error +
                                    R"(,"id":1})"
                                    "\n")});
    Client client = connected(daemon);
    auto r = client.call("M", Json::object());
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().kind, c.kind) << c.error;
    EXPECT_EQ(r.error().message, c.message);
  }
}

// The reply, a notification and a fragment may arrive in one read, and each later call must take
// just the next line. The notification comes back whole, with no check of version or id; it has
// neither.
TEST(Client, ReadsNotificationsAsTheyAre) {
  FakeDaemon daemon({Step{{R"({"jsonrpc":"2.0","result":{"run":1},"id":1})"
                           "\n"
                           R"({"method":"DiagnoseEvent","params":{"event":"done"}})"
                           "\n"
                           R"({"cut")"},
                          Step::Then::Close}});
  Client client = connected(daemon);
  ASSERT_TRUE(client.call("StartDiagnose", Json::object()).ok());
  auto event = client.read_message();
  ASSERT_TRUE(event.ok()) << event.error().message;
  EXPECT_EQ(write_json_value(*event), R"({"method":"DiagnoseEvent","params":{"event":"done"}})");
  // Unlike call(), read_message() hands an unfinished last line to the parser, so the fragment
  // gives a JSON error and not "cut short". It is consumed by that, and the next read finds
  // nothing left and reports the closed connection.
  auto cut = client.read_message();
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message.rfind("the daemon sent invalid JSON: ", 0), 0u);
  auto closed = client.read_message();
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().message, "the daemon closed the connection");
}

// The timeout can be changed on an open connection and applies from the next read. A timed-out
// call does not close the client: the same connection is read again below.
TEST(Client, SetsTheReadTimeout) {
  FakeDaemon daemon({testing::silence()});
  Client client = connected(daemon);
  ASSERT_TRUE(client.set_read_timeout(std::chrono::milliseconds(50)).ok());
  auto late = client.call("GetStatus", Json::object());
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message, "read from the daemon failed: the daemon did not answer within 0.05 s");
  // The time-out the message names moves with the client.
  ASSERT_TRUE(client.set_read_timeout(std::chrono::milliseconds(1000)).ok());
  // The message is built from the value stored in the client, so it must move along with the
  // socket: 1000 ms reads as "1 s" from the new object.
  Client moved = std::move(client);
  auto later = moved.read_message();
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().message, "read from the daemon failed: the daemon did not answer within 1 s");
  auto refused = client.set_read_timeout(std::chrono::milliseconds(0));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message.rfind("cannot set a socket timeout: ", 0), 0u);
}

// An absent socket file and one that nobody listens on get the same advice to start the daemon.
// Other failures give the system's text and number. Too long a path and a NUL byte have messages
// of their own, since neither path could be passed on whole in the socket address.
TEST(Client, ConnectNamesWhyItFailed) {
  testing::TempDir dir;
  struct Case {
    std::string path;
    std::string message;
  };
  const std::string refusing = testing::refusing_socket(dir, "refusing.sock");
  // "/tmp/" is 5 bytes, and 103 more make 108. That is the full size of sun_path on Linux, which
  // leaves no room for the final NUL, so 107 is the longest path accepted.
  const std::string long_path = "/tmp/" + std::string(103, 'x');  // 108 bytes
  const Case cases[] = {
      {dir.file("absent.sock"), "ondacd is not running (no daemon on " + dir.file("absent.sock") +
                                    "). Start it with: ondacd"},
      {refusing, "ondacd is not running (no daemon on " + refusing + "). Start it with: ondacd"},
      {long_path, "cannot connect to " + long_path + ": the socket path is longer than 107 bytes"},
      {std::string("/tmp/a\0b", 8),
       "cannot connect to " + std::string("/tmp/a\0b", 8) + ": the socket path holds a NUL byte"},
      {"", "cannot connect to : Invalid argument (os error 22)"},
      {refusing + "/below",
       "cannot connect to " + refusing + "/below: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto r = Client::connect(c.path, kShortTimeout);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().kind, CliErrorKind::Transport);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// A socket served by a process that is neither root nor the caller: the client refuses it,
// whether the path was chosen or is one of the defaults. The listener is made by a child that
// becomes another user before it listens (the kernel reports who listened).
TEST(Client, RefusesADaemonThatRunsAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "serving as another user needs root";
  testing::TempDir dir;
  const std::string path = dir.file("foreign.sock");
  // The child writes one byte here once it listens. Without this the parent could connect too
  // early and see a refused connection in place of the foreign uid.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The socket is bound while the child is still root, so that it can create the file in the
    // test's directory. The group must change before the user, as a process that has given up root
    // may no longer set its group. Failures leave through _exit(), which skips the destructors and
    // exit handlers copied from the parent.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
    if (::setresgid(4242, 4242, 4242) != 0 || ::setresuid(4242, 4242, 4242) != 0) ::_exit(2);
    if (::listen(fd, 8) != 0) ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  // The parent has closed its own write end, so if the child exits before it listens, this read
  // returns 0 and the test fails instead of hanging.
  const bool listening = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  // Declared before the first assertion that can leave the test, so the child, which otherwise
  // pauses forever, is killed and waited for on every way out.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  ASSERT_TRUE(listening);

  const std::string why = "the daemon there runs as uid 4242, neither root nor you (uid 0); refusing it";
  auto chosen = Client::connect(path, kShortTimeout);
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().kind, CliErrorKind::Transport);
  EXPECT_EQ(chosen.error().message, "cannot connect to " + path + ": " + why);

  // try_connect() returns the bare reason, to which connect() adds "cannot connect to" and the
  // path. errno_value is 0 because no system call failed: the connection was made and then refused
  // over the uid of the peer.
  auto tried = Client::try_connect(path, kShortTimeout);
  ASSERT_FALSE(tried.ok());
  EXPECT_EQ(tried.error().errno_value, 0);
  EXPECT_EQ(tried.error().text, why);
}

// A listener with a full backlog would hold a blocking connect forever; the send time-out set
// before connecting ends it.
TEST(Client, ConnectToAFullBacklogEndsAtTheTimeout) {
  testing::TempDir dir;
  testing::FullListener full(dir);
  auto r = Client::connect(full.socket_path(), kShortTimeout);
  ASSERT_FALSE(r.ok());
  // Error 11 is EAGAIN, which Linux returns when the send timeout, here 150 ms, runs out while
  // connect() waits for room in the backlog.
  EXPECT_EQ(r.error().message, "cannot connect to " + full.socket_path() +
                                   ": Resource temporarily unavailable (os error 11)");
}

}  // namespace
}  // namespace ondac::cli
