// One live process read on demand: parameter refusals before any read, the identity checks before
// and after the files, a process gone mid-request, the 500-file cap and the reply's members.

#include <string>
#include <vector>

#include "handlers_support.hpp"
#include "rpc/inspect.hpp"

namespace ondac::daemon::rpc::test {
namespace {

using InspectTest = HandlerTest;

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
  EXPECT_TRUE(provider_->open_files_limits.empty());
  EXPECT_TRUE(provider_->fd_count_calls.empty());
}

TEST_F(InspectTest, IdentityChecksAndVanishingProcesses) {
  provider_->start_times[12] = {100};
  provider_->files.insert_or_assign(12, inspect_files(3));
  provider_->fd_counts.insert_or_assign(12, 3u);
  // Another run than the one asked about: nothing else is read.
  EXPECT_EQ(error(request("GetProcessInspect", R"({"pid":12,"start_time":1})"))["code"], kIdentityMismatch);
  EXPECT_TRUE(provider_->open_files_limits.empty());

  // The pid named another run by the second reading.
  provider_->start_times[12] = {100, 200};
  EXPECT_EQ(error(request("GetProcessInspect", R"({"pid":12})"))["code"], kIdentityMismatch);

  // Gone before the descriptors were counted.
  provider_->start_times[13] = {100};
  provider_->files.insert_or_assign(13, inspect_files(1));
  EXPECT_EQ(error(request("GetProcessInspect", R"({"pid":13})"))["code"], kProcessNotFound);
  // Gone before the first reading.
  EXPECT_EQ(error(request("GetProcessInspect", R"({"pid":14})"))["code"], kProcessNotFound);
  // Refused by the system: the mapped error, nothing partial.
  provider_->start_times[15] = {platform::PlatformResult<std::uint64_t>(Failure{platform::PlatformError::permission_denied(15)})};
  EXPECT_EQ(error(request("GetProcessInspect", R"({"pid":15})"))["code"], kPermissionDenied);
}

TEST_F(InspectTest, ReplyHoldsTheFirstReadingAndAtMost500Files) {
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
  provider_->usage_base.task.context_switches = 99;
  provider_->usage_base.task_unavailable = true;
  provider_->usage_base.unix_start_time = 1'700'000'000;
  provider_->start_times[12] = {100};
  provider_->fd_counts.insert_or_assign(12, 600u);

  struct Case {
    std::size_t returned;
    std::size_t kept;
    bool truncated;
  };
  for (const Case c : {Case{501, 500, true}, Case{600, 500, true}, Case{500, 500, false}, Case{0, 0, false}}) {
    SCOPED_TRACE(c.returned);
    provider_->files.insert_or_assign(12, inspect_files(c.returned));
    const Json r = result(request("GetProcessInspect", R"({"pid":12,"start_time":100})"));
    EXPECT_EQ(r["files"].size(), c.kept);
    EXPECT_EQ(r["files_truncated"], c.truncated);
    EXPECT_EQ(r["usage"]["open_fds"], 600);
  }
  EXPECT_EQ(provider_->open_files_limits.back(), 501u);

  const std::string line = write_response(call(request("GetProcessInspect", R"({"pid":12})")));
  EXPECT_NE(line.find(R"({"jsonrpc":"2.0","result":{"files":[],"files_truncated":false,"pid":12,"start_time":100,)"
                      R"("started_at":1700000000,"usage":{"lifetime_max_phys_footprint":14,"mem_resident_bytes":15,)"
                      R"("open_fds":600,"pageins":7,"phys_footprint":13,"ppid":1,"priority":20,"running_threads":1,)"
                      R"("system_time_ns":12,"task":{"context_switches":99,"cow_faults":0,"faults":0,)"
                      R"("messages_received":0,"messages_sent":0,"syscalls_mach":0,"syscalls_unix":0},)"
                      R"("task_read_failed":true,"thread_count":3,"user_time_ns":11,"virtual_mem_bytes":16}})"),
            std::string::npos)
      << line;

  provider_->files.insert_or_assign(12, inspect_files(1));
  provider_->usage_base.unix_start_time.reset();
  const Json one = result(request("GetProcessInspect", R"({"pid":12})"));
  EXPECT_EQ(one["started_at"], nullptr);
  EXPECT_EQ(one["files"][0], Json({{"description", "/dev/null"}, {"fd", 0}, {"kind", "file"}}));
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
