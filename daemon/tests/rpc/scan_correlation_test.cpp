// Scan correlation: the parameter refusals, the reasons for no answer, and the suspects found in a
// real store filled tick by tick with a scanner's CPU and other processes' disk activity.

#include <cstdint>
#include <string>
#include <vector>

#include "handlers_support.hpp"
#include "rpc/connection.hpp"
#include "rpc/scan.hpp"

namespace ondac::daemon::rpc::test {
namespace {

class ScanTest : public HandlerTest {
 protected:
  static storage::TickProcess scan_process(std::string name, std::int32_t pid, std::uint64_t cpu_ns,
                                           std::uint64_t disk_bytes) {
    storage::TickProcess p;
    p.process.sample.pid = pid;
    p.process.sample.name = name;
    p.process.sample.command = "/usr/bin/" + name;
    p.process.sample.start_time = 1000;
    p.process.sample.cpu_time_delta = cpu_ns;
    p.process.sample.disk_read_delta = disk_bytes;
    p.process.score.total = 10;
    p.app_key = std::move(name);
    return p;
  }

  void store_tick(std::uint64_t at, std::vector<storage::TickProcess> processes) {
    storage::StoreTick t;
    t.processes = std::move(processes);
    t.now = at;
    t.covered_secs = 30;
    t.system.timestamp = at;
    t.boot_session = "boot-1";
    auto stored = storage::Storage::wait(services_->storage->store_tick_at(std::move(t)));
    ASSERT_TRUE(stored.ok()) << stored.error().message();
  }
};

TEST_F(ScanTest, ParametersAreRefusedBeforeTheStoreIsRead) {
  std::string many = "[";
  for (int i = 0; i < 33; ++i) many += std::string(i ? "," : "") + "\"n\"";
  many += "]";
  struct Case {
    std::string params;
    const char* message;
  };
  const std::vector<Case> cases{
      {"{}", "'scanners' must list 1 to 32 process names"},
      {R"({"scanners":"av"})", "'scanners' must list 1 to 32 process names"},
      {R"({"scanners":[]})", "'scanners' must list 1 to 32 process names"},
      {R"({"scanners":null})", "'scanners' must list 1 to 32 process names"},
      {R"({"scanners":)" + many + "}", "'scanners' must list 1 to 32 process names"},
      {R"({"scanners":["av",3]})", "'scanners' must be process names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const Json e = error(request("GetScanCorrelation", c.params));
    EXPECT_EQ(e["code"], kInvalidParams);
    EXPECT_EQ(e["message"], c.message);
  }
}

TEST_F(ScanTest, NoAnswerReasons) {
  // Odd names are bound as values: they match nothing and break nothing.
  const std::string line = write_response(call(request("GetScanCorrelation", R"({"scanners":["nosuch"]})")));
  EXPECT_EQ(line,
            R"({"jsonrpc":"2.0","result":{"bucket_secs":30,"no_answer":"no stored history of the scanner in this )"
            R"(window","note":"processes whose disk activity rose and fell with the scanner's CPU over the window; )"
            R"(a co-movement, not a proof of cause","scanner_cpu":[],"scanners":["nosuch"],"suspects":[]},"id":1})");
  const Json odd = result(request("GetScanCorrelation", R"({"scanners":["","'; DROP TABLE x; --","a\u0000b","av"],)"
                                                        R"("window":"Last7Days"})"));
  EXPECT_EQ(odd["bucket_secs"], 1800);
  EXPECT_EQ(odd["scanners"].size(), 4u);

  // A name as long as a request line allows is a bound value too.
  const std::string head = R"({"jsonrpc":"2.0","method":"GetScanCorrelation","params":{"scanners":[")";
  const std::string tail = R"("]},"id":1})";
  const std::string long_name(kMaxRequestLine - 1 - head.size() - tail.size(), 'n');
  const Json long_one = result(head + long_name + tail);
  EXPECT_EQ(long_one["no_answer"], "no stored history of the scanner in this window");
  EXPECT_EQ(long_one["scanners"][0].get<std::string>().size(), long_name.size());

  // 100 s after the epoch: four buckets, too few to compare.
  epoch_ = 100;
  EXPECT_EQ(result(request("GetScanCorrelation", R"({"scanners":["av"],"window":"nope"})"))["no_answer"],
            "too little history in this window to compare");
}

TEST_F(ScanTest, ProcessesWhoseDiskFollowedTheScanner) {
  // Twelve ticks in the last hour: the scanner's CPU goes up and down; "victim" reads in step
  // with it, "contrary" against it, "steady" the same every tick.
  for (std::uint64_t k = 1; k <= 12; ++k) {
    const std::uint64_t level = k % 3 + 1;
    store_tick(epoch_ - 30 * k, {scan_process("av", 10, level * 3'000'000'000, level * 999),
                                 scan_process("av-helper", 11, level * 1'500'000'000, 0),
                                 scan_process("victim", 20, 0, level * 30'000),
                                 scan_process("contrary", 21, 0, (4 - level) * 30'000)});
  }
  const Json r = result(request("GetScanCorrelation", R"({"scanners":["av","av-helper"]})"));
  EXPECT_EQ(r["no_answer"], nullptr);
  EXPECT_EQ(r["scanner_cpu"].size(), 12u);
  ASSERT_FALSE(r["suspects"].empty()) << r.dump();
  EXPECT_EQ(r["suspects"][0]["name"], "victim");
  EXPECT_NEAR(r["suspects"][0]["correlation"].get<double>(), 1.0, 1e-9);
  EXPECT_LE(r["suspects"][0]["correlation"].get<double>(), 1.0);
  for (const auto& s : r["suspects"]) {
    EXPECT_NE(s["name"], "av");  // the scanner's own processes are never suspects
    EXPECT_NE(s["name"], "av-helper");
  }
}

TEST_F(ScanTest, AFailedReadIsAStorageError) {
  services_->storage->close();
  const Json e = error(request("GetScanCorrelation", R"({"scanners":["av"]})"));
  EXPECT_EQ(e["code"], -32008);
  EXPECT_EQ(e["message"].get<std::string>().rfind("storage error: ", 0), 0u) << e["message"];
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
