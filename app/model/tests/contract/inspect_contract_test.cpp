// The daemon's GetProcessInspect reply, built by its own handler over the real process reader and
// written as the reply line, read by the app: a process holding descriptors of every kind (this
// test itself), and one holding none. Every value the daemon wrote is the value the app reads.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"
#include "lib/jsonrpc.hpp"
#include "macos/process.hpp"
#include "ondara/model/wire/decode.hpp"
#include "ondara/model/wire/tool_records.hpp"
#include "rpc/context.hpp"
#include "rpc/diagnose_slot.hpp"
#include "rpc/inspect.hpp"
#include "spine/state.hpp"

namespace ondara::model {
namespace {

namespace rpc = ondac::daemon::rpc;

// The reply line the daemon writes for GetProcessInspect of `pid`.
std::string inspect_reply_line(std::int32_t pid) {
  // The handler is called directly in this process, without a socket or a running daemon. It gets
  // a real process provider, an empty daemon state and a caller of kind App with this user's id.
  auto services = std::make_shared<rpc::Services>();
  // The network statistics are handed in as a failure, since the inspect reply is checked here
  // without them.
  services->provider = std::make_shared<ondac::platform::MacOSProcessProvider>(
      ondac::platform::MacOSProcessProvider::Options{},
      ondac::platform::NetStatsStart{ondac::Failure{std::string("not measured here")}});
  services->state = ondac::daemon::share_state(ondac::daemon::DaemonState{});
  rpc::Caller caller;
  caller.uid = ::getuid();
  caller.kind = rpc::CallerKind::App;
  auto channel = rpc::diagnose_channel();
  // Only the first end of the channel is moved into the context; the second stays in the local
  // pair and so lives until the function returns.
  rpc::ConnectionContext context(services, caller, std::move(channel.first));
  ondac::JsonRpcRequest request;
  request.method = "GetProcessInspect";
  request.params = ondac::Json{{"pid", pid}};
  request.id = ondac::Json(7);
  asio::io_context io;
  // co_spawn only queues the coroutine. io.run() executes it on this thread until no work is left,
  // and then the future is ready. Calling reply.get() before run() would block for good. An
  // exception in the handler comes out of get().
  auto reply = asio::co_spawn(io, rpc::get_process_inspect(context, request), asio::use_future);
  io.run();
  return ondac::write_response(reply.get());
}

// A child that holds no descriptor at all, stopped until it is killed.
pid_t bare_child() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // O_CLOEXEC acts on exec, not on fork, so the child inherits the test's pipe, sockets and file
    // along with the standard streams. It has to close them by number to end up with none.
    for (int fd = 0; fd < 1024; ++fd) ::close(fd);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  // WUNTRACED lets waitpid return when the child stops, not just when it exits. The child stops
  // after its closing loop, so the parent cannot inspect it while descriptors are still open.
  // Without the flag this call would wait for an exit that does not come.
  int status = 0;
  ::waitpid(pid, &status, WUNTRACED);
  // A failed fork is passed on as -1, which the caller's assertion on the pid catches.
  return pid;
}

// The same reply is read twice, as raw JSON and through the app's decoder, and the two are
// compared. A fresh measurement would not do as the expected value, because CPU time and fault
// counters move on between two reads.
TEST(InspectContract, TheDaemonsInspectReplyDecodesWithItsValues) {
  // Descriptors of every kind the daemon tells apart.
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the kernel picks a free one and parallel runs do not collide.
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // An open file with a path, to be told apart from the pipe and the sockets and to be found again
  // in paths().
  const int file = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  // The child is created before the loop and stays stopped through it. It is ended with SIGKILL,
  // which acts on a stopped process too, and then reaped.
  const pid_t bare = bare_child();
  ASSERT_GT(bare, 0);

  struct Case {
    const char* what;
    std::int32_t pid;
    bool has_files;
  };
  for (const Case c : {Case{"this test", ::getpid(), true}, Case{"a process without descriptors", bare, false}}) {
    SCOPED_TRACE(c.what);
    const std::string line = inspect_reply_line(c.pid);
    const auto reply = ondac::read_json(line);
    // An error reply is valid JSON as well but has no result, so both are checked before the
    // result is used.
    ASSERT_TRUE(reply.ok() && reply->contains("result")) << line;
    const ondac::Json& raw = (*reply)["result"];
    const auto inspect = decode<ProcessInspect>(ondac::write_json_value(raw));
    ASSERT_TRUE(inspect.ok()) << inspect.error().text << "\n" << line;

    EXPECT_EQ(inspect->pid, c.pid);
    EXPECT_EQ(inspect->start_time, raw["start_time"].get<std::uint64_t>());
    // JSON null must become an empty optional and not zero, so presence is compared before the
    // value.
    EXPECT_EQ(inspect->started_at.has_value(), !raw["started_at"].is_null());
    if (inspect->started_at) {
      EXPECT_EQ(*inspect->started_at, raw["started_at"].get<std::uint64_t>());
    }
    EXPECT_EQ(inspect->files_truncated, raw["files_truncated"].get<bool>());

    const ondac::Json& u = raw["usage"];
    const ProcessInspect::Usage& usage = inspect->usage;
    // Pairs the key the daemon writes with the field the app reads, so that one loop can compare
    // them and name the key that differs.
    const std::map<std::string, std::uint64_t> read{
        {"user_time_ns", usage.user_time_ns},
        {"system_time_ns", usage.system_time_ns},
        {"phys_footprint", usage.phys_footprint},
        {"lifetime_max_phys_footprint", usage.lifetime_max_phys_footprint},
        {"mem_resident_bytes", usage.mem_resident_bytes},
        {"virtual_mem_bytes", usage.virtual_mem_bytes},
        {"thread_count", usage.thread_count},
        {"running_threads", usage.running_threads},
        {"open_fds", usage.open_fds},
        {"pageins", usage.pageins},
    };
    for (const auto& [key, value] : read) EXPECT_EQ(value, u[key].get<std::uint64_t>()) << key;
    EXPECT_EQ(usage.ppid, u["ppid"].get<std::int32_t>());
    EXPECT_EQ(usage.task_read_failed, u["task_read_failed"].get<bool>());
    const std::map<std::string, std::uint64_t> task{
        {"context_switches", usage.task.context_switches}, {"faults", usage.task.faults},
        {"cow_faults", usage.task.cow_faults},             {"syscalls_mach", usage.task.syscalls_mach},
        {"syscalls_unix", usage.task.syscalls_unix},       {"messages_sent", usage.task.messages_sent},
        {"messages_received", usage.task.messages_received},
    };
    for (const auto& [key, value] : task) EXPECT_EQ(value, u["task"][key].get<std::uint64_t>()) << key;

    // Must hold before the loop, which uses one index for both lists and so also checks that their
    // order is kept.
    ASSERT_EQ(inspect->files.size(), raw["files"].size());
    for (std::size_t i = 0; i < inspect->files.size(); ++i) {
      const auto& f = inspect->files[i];
      EXPECT_EQ(f.fd, raw["files"][i]["fd"].get<std::int32_t>());
      // The enum value is the index into the table of names, so enumerators and names must stay in
      // the same order.
      EXPECT_EQ(ondac::EnumNames<OpenFileKind>::names[static_cast<std::size_t>(f.kind)],
                raw["files"][i]["kind"].get<std::string>());
      // A row may come without a description; the app then holds an empty string.
      EXPECT_EQ(f.description, raw["files"][i].value("description", std::string()));
    }
    if (!c.has_files) {
      EXPECT_TRUE(inspect->files.empty());
      EXPECT_EQ(usage.open_fds, 0U);
      // The checks below look for this test's own descriptors, which the bare child does not have.
      continue;
    }
    // Not an equality: a truncated list is shorter than the number of open descriptors.
    EXPECT_GE(usage.open_fds, inspect->files.size());
    EXPECT_GE(usage.thread_count, 1U);
    // A descriptor missing from the list gives Other. None of the checks below expects Other, so a
    // missing one fails just like a wrong kind.
    const auto kind_of = [&](int fd) {
      for (const auto& f : inspect->files) {
        if (f.fd == fd) return f.kind;
      }
      return OpenFileKind::Other;
    };
    EXPECT_EQ(kind_of(pipe_ends[0]), OpenFileKind::Pipe);
    EXPECT_EQ(kind_of(pair[0]), OpenFileKind::Socket);
    EXPECT_EQ(kind_of(listener), OpenFileKind::Socket);
    EXPECT_EQ(kind_of(file), OpenFileKind::File);
    // The views split them as the app shows them.
    bool status_listed = false;
    for (const auto& f : inspect->paths()) status_listed = status_listed || f.fd == file;
    EXPECT_TRUE(status_listed);
    EXPECT_FALSE(inspect->sockets().empty());
  }

  ::kill(bare, SIGKILL);
  ::waitpid(bare, nullptr, 0);
  // The descriptors are looked up by number inside the loop, so they are closed only after it.
  for (const int fd : {pipe_ends[0], pipe_ends[1], pair[0], pair[1], listener, file}) ::close(fd);
}

}  // namespace
}  // namespace ondara::model
