// One live process read on demand: parameter refusals before any read, the identity checks before
// and after the files, a process gone mid-request, the 500-file cap and the reply's members.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "handlers_support.hpp"
#include "macos/process.hpp"
#include "rpc/inspect.hpp"

namespace ondac::daemon::rpc::test {
namespace {

using InspectTest = HandlerTest;

// The entries differ only in their descriptor number, which runs from 0, so n alone decides what a
// test sees. An n of 0 gives an empty list, a process that holds no files.
std::vector<OpenFile> inspect_files(std::size_t n) {
  std::vector<OpenFile> out;
  for (std::size_t i = 0; i < n; ++i) {
    OpenFile f;
    f.fd = static_cast<std::int32_t>(i);
    f.kind = OpenFileKind::File;
    f.description = "/dev/null";
    out.push_back(f);
  }
  return out;
}

// Each case must give the invalid-params code and its exact text. A null pid counts as missing,
// not as a bad value, while 12.0 is refused although its value is whole. 2147483648 is one past
// the largest signed 32-bit number.
TEST_F(InspectTest, ParametersAreRefusedBeforeAnyRead) {
  struct Case {
    const char* params;
    const char* message;
  };
  const Case cases[] = {
      {"{}", "Missing 'pid' parameter"},
      {R"({"pid":null})", "Missing 'pid' parameter"},
      {R"({"pid":0})", "'pid' must be an integer between 1 and 2147483647"},
      {R"({"pid":2147483648})", "'pid' must be an integer between 1 and 2147483647"},
      {R"({"pid":12.0})", "'pid' must be an integer between 1 and 2147483647"},
      {R"({"pid":"12"})", "'pid' must be an integer between 1 and 2147483647"},
      {R"({"pid":12,"start_time":-1})", "'start_time' must be a non-negative integer"},
      {R"({"pid":12,"start_time":1.5})", "'start_time' must be a non-negative integer"},
      {R"({"pid":12,"start_time":"1"})", "'start_time' must be a non-negative integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const Json e = error(request("GetProcessInspect", c.params));
    EXPECT_EQ(e["code"], kInvalidParams);
    EXPECT_EQ(e["message"], c.message);
  }
  // The provider notes the limit of each file listing and each descriptor count asked of it. Both
  // notes still empty after all nine cases shows that no refusal came after a read.
  EXPECT_TRUE(provider_->open_files_limits.empty());
  EXPECT_TRUE(provider_->fd_count_calls.empty());
}

// The entries in start_times are the readings handed out for a pid, in order, and a list with one
// entry answers repeated readings with that same value. Different moments of a process vanishing
// are set up by leaving out the matching entry.
TEST_F(InspectTest, IdentityChecksAndVanishingProcesses) {
  provider_->start_times[12] = {100};
  provider_->files.insert_or_assign(12, inspect_files(3));
  provider_->fd_counts.insert_or_assign(12, 3u);
  // Another run than the one asked about: nothing else is read.
  EXPECT_EQ(error(request("GetProcessInspect", R"({"pid":12,"start_time":1})"))["code"], kIdentityMismatch);
  EXPECT_TRUE(provider_->open_files_limits.empty());

  // The pid named another run by the second reading.
  provider_->start_times[12] = {100, 200};
  // This request names no start time, so the check against the caller's value cannot be what
  // fails. The mismatch comes from the two readings, 100 before the files and 200 after them.
  EXPECT_EQ(error(request("GetProcessInspect", R"({"pid":12})"))["code"], kIdentityMismatch);

  // Gone before the descriptors were counted.
  provider_->start_times[13] = {100};
  provider_->files.insert_or_assign(13, inspect_files(1));
  // Pid 13 has a start time and a file but no entry in fd_counts, and that gap is what makes the
  // count report it gone. Pid 14 below has no entry at all and already fails at the first reading.
  EXPECT_EQ(error(request("GetProcessInspect", R"({"pid":13})"))["code"], kProcessNotFound);
  // Gone before the first reading.
  EXPECT_EQ(error(request("GetProcessInspect", R"({"pid":14})"))["code"], kProcessNotFound);
  // Refused by the system: the mapped error, nothing partial.
  provider_->start_times[15] = {platform::PlatformResult<std::uint64_t>(Failure{platform::PlatformError::permission_denied(15)})};
  EXPECT_EQ(error(request("GetProcessInspect", R"({"pid":15})"))["code"], kPermissionDenied);
}

TEST_F(InspectTest, ReplyHoldsTheFirstReadingAndAtMost500Files) {
  // The six figures from 11 to 16 all differ, so two of them swapped on their way into the reply
  // would show up in the exact text compared further down.
  provider_->usage_base.user_time_ns = 11;
  provider_->usage_base.system_time_ns = 12;
  provider_->usage_base.phys_footprint = 13;
  provider_->usage_base.peak_footprint = 14;
  provider_->usage_base.mem_resident = 15;
  provider_->usage_base.virtual_mem = 16;
  provider_->usage_base.thread_count = 3;
  provider_->usage_base.running_threads = 1;
  provider_->usage_base.ppid = 1;
  provider_->usage_base.priority = 20;
  provider_->usage_base.pageins = 7;
  // Only this counter is set, and the others are expected as 0. With task_unavailable set, the
  // reply still carries the whole task object and marks it through task_read_failed.
  provider_->usage_base.task.context_switches = 99;
  provider_->usage_base.task_unavailable = true;
  provider_->usage_base.unix_start_time = 1'700'000'000;
  provider_->start_times[12] = {100};
  // The count stays at 600 in every case below, even where the list holds 500 files or none, which
  // shows that open_fds comes from the count and not from the length of the list.
  provider_->fd_counts.insert_or_assign(12, 600u);

  struct Case {
    std::size_t returned;
    std::size_t kept;
    bool truncated;
  };
  // The edge lies between 500 and 501: 500 returned files are all kept and not marked truncated,
  // while 501 lose one and are marked.
  for (const Case c : {Case{501, 500, true}, Case{600, 500, true}, Case{500, 500, false}, Case{0, 0, false}}) {
    SCOPED_TRACE(c.returned);
    provider_->files.insert_or_assign(12, inspect_files(c.returned));
    const Json r = result(request("GetProcessInspect", R"({"pid":12,"start_time":100})"));
    EXPECT_EQ(r["files"].size(), c.kept);
    EXPECT_EQ(r["files_truncated"], c.truncated);
    EXPECT_EQ(r["usage"]["open_fds"], 600);
  }
  // The listing is asked for one file more than the reply keeps. Getting the 501st is what tells a
  // cut list from one that holds exactly 500.
  EXPECT_EQ(provider_->open_files_limits.back(), 501u);

  // The last case of the loop left an empty file list behind, and the text expected here relies on
  // that. No start time is sent, yet the reply must hold the 100 that was read.
  const std::string line = write_response(call(request("GetProcessInspect", R"({"pid":12})")));
  // The match ends with the brace that closes the result, so whatever the line holds after it is
  // not compared.
  EXPECT_NE(line.find(R"({"jsonrpc":"2.0","result":{"files":[],"files_truncated":false,"pid":12,"start_time":100,)"
                      R"("started_at":1700000000,"usage":{"lifetime_max_phys_footprint":14,"mem_resident_bytes":15,)"
                      R"("open_fds":600,"pageins":7,"phys_footprint":13,"ppid":1,"priority":20,"running_threads":1,)"
                      R"("system_time_ns":12,"task":{"context_switches":99,"cow_faults":0,"faults":0,)"
                      R"("messages_received":0,"messages_sent":0,"syscalls_mach":0,"syscalls_unix":0},)"
                      R"("task_read_failed":true,"thread_count":3,"user_time_ns":11,"virtual_mem_bytes":16}})"),
            std::string::npos)
      << line;

  provider_->files.insert_or_assign(12, inspect_files(1));
  // Without a clock time for the start, the member stays in the reply with a null value.
  provider_->usage_base.unix_start_time.reset();
  const Json one = result(request("GetProcessInspect", R"({"pid":12})"));
  EXPECT_EQ(one["started_at"], nullptr);
  EXPECT_EQ(one["files"][0], Json({{"description", "/dev/null"}, {"fd", 0}, {"kind", "file"}}));
}

// The provider's calls block on the system, so they run on the worker pool, as in the daemon.
class InspectOnWorkersTest : public HandlerTest {
 protected:
  // Each task is counted on the thread that hands it over and then runs on the pool, so posted_
  // tells how many requests went to the worker.
  void configure(Services& services) override {
    services.worker = [this](std::function<void()> work) {
      ++posted_;
      asio::post(pool_, std::move(work));
    };
  }
  // The pool joins its thread when destroyed. As a member of the derived fixture it goes before
  // the members of HandlerTest, so no task can still be running when those are torn down.
  asio::thread_pool pool_{1};
  int posted_ = 0;
};

TEST_F(InspectOnWorkersTest, ProviderCallsLeaveTheLoopAndTheRepliesStayTheSame) {
  // In order: a full reply, a start time that does not match, a process replaced between the
  // readings, a process that is gone, and a pid refused at the parameters. Only the last one never
  // reaches the worker.
  const char* const requests[] = {
      R"({"pid":12,"start_time":100})", R"({"pid":12,"start_time":1})", R"({"pid":13})",
      R"({"pid":14})",                  R"({"pid":0})",
  };
  std::thread::id counted_on;
  // Run before each pass, so both passes meet the same readings, including the change from 100 to
  // 200 for pid 13.
  auto arrange = [&] {
    provider_->usage_base.thread_count = 3;
    provider_->usage_base.unix_start_time = 1'700'000'000;
    provider_->start_times[12] = {100};
    provider_->files.insert_or_assign(12, inspect_files(501));
    provider_->fd_counts.insert_or_assign(12, 600u);
    provider_->start_times[13] = {100, 200};  // another run by the second reading
    provider_->files.insert_or_assign(13, inspect_files(1));
    provider_->fd_counts.insert_or_assign(13, 1u);
    provider_->on_fd_count = [&](std::int32_t) { counted_on = std::this_thread::get_id(); };
  };
  auto replies = [&] {
    arrange();
    std::vector<std::string> lines;
    for (const char* params : requests) lines.push_back(write_response(call(request("GetProcessInspect", params))));
    return lines;
  };

  const auto on_workers = replies();
  EXPECT_EQ(posted_, 4);  // one task per request that passed its parameters
  // A default id belongs to no thread. Without this check the next one would also pass if the hook
  // had never run.
  EXPECT_NE(counted_on, std::thread::id());
  EXPECT_NE(counted_on, std::this_thread::get_id());  // the loop runs on this thread

  // The second pass uses a copy of the services with no worker, which makes the handler call the
  // provider on the loop's own thread. The new connection is needed for the requests to go through
  // the copy.
  auto in_place = std::make_shared<Services>(*services_);
  in_place->worker = nullptr;
  services_ = in_place;
  connect(CallerKind::App);
  const auto on_loop = replies();
  EXPECT_EQ(counted_on, std::this_thread::get_id());
  EXPECT_EQ(posted_, 4);
  EXPECT_EQ(on_workers, on_loop);
  // Equal replies could also be equal errors, so the first one is checked to be a real, truncated
  // result.
  EXPECT_NE(on_workers[0].find(R"("files_truncated":true)"), std::string::npos) << on_workers[0];
}

// This very process, read by the real provider while it holds 600 more descriptors, one of them a
// file whose name holds a line feed and a byte that is not UTF-8.
TEST_F(InspectTest, LiveProcessHoldingSixHundredFiles) {
  platform::MacOSProcessProvider::Options options;
  options.roots = sys::Roots::live();
  auto services = std::make_shared<Services>(*services_);
  services->provider = std::make_shared<platform::MacOSProcessProvider>(std::move(options),
                                                                        Failure{std::string("no traffic in tests")});
  services_ = services;
  connect(CallerKind::App);

  // Opened before the others, this file gets the lowest free descriptor and so a lower number than
  // the 600 after it. The search at the end needs it among the 500 files kept.
  const std::string odd = (dir_.path() / "odd\nname\xff").string();
  std::vector<int> held;
  held.push_back(::open(odd.c_str(), O_CREAT | O_RDONLY | O_CLOEXEC, 0600));
  for (int i = 0; i < 600; ++i) held.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // A descriptor refused, for instance by a low limit on open files, ends the test here instead of
  // showing up later as a wrong count.
  for (const int fd : held) ASSERT_GE(fd, 0);

  const auto pid = static_cast<std::int32_t>(::getpid());
  const Json r = result(request("GetProcessInspect", "{\"pid\":" + std::to_string(pid) + "}"));
  // The descriptors are closed only after the reply is in, since the handler lists this same
  // process while it answers.
  for (const int fd : held) ::close(fd);

  std::ifstream stat_file("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  // The command name in the second field may itself hold blanks and parentheses, so the split
  // starts after the last closing one. Skipping two characters, the parenthesis and the blank,
  // leaves field 3 as the first word.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: the start time in clock ticks

  EXPECT_EQ(r["pid"], pid);
  EXPECT_EQ(std::to_string(r["start_time"].get<std::uint64_t>()), field);
  EXPECT_EQ(r["files"].size(), kInspectFileLimit);
  EXPECT_EQ(r["files_truncated"], true);
  EXPECT_GE(r["usage"]["open_fds"].get<std::uint64_t>(), 601u);
  bool found = false;
  for (const auto& f : r["files"]) {
    // The byte 0xff becomes the three bytes of U+FFFD, while the line feed comes back unchanged
    // once the JSON is parsed.
    found = found || f["description"] == (dir_.path() / "odd\nname\xef\xbf\xbd").string();
  }
  EXPECT_TRUE(found) << "the odd file, its name made valid UTF-8";
  EXPECT_EQ(error(request("GetProcessInspect", "{\"pid\":" + std::to_string(pid) + ",\"start_time\":1}"))["code"],
            kIdentityMismatch);
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
