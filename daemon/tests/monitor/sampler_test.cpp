#include "monitor/sampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_process_provider.hpp"
#include "lib/json_sink.hpp"
#include "lib/log.hpp"
#include "monitor/accumulator.hpp"
#include "monitor/agents.hpp"
#include "monitor/alert_summary.hpp"

namespace ondac::daemon::monitor::sampler_tests {
namespace {

using fakes::FakeProcessProvider;
using platform::PlatformError;
constexpr std::uint64_t kSec = 1'000'000'000;

// A sampler whose passes run at whole seconds that the test chooses.
struct SamplerRig {
  FakeProcessProvider provider;
  Instant mono{};
  Sampler sampler{std::nullopt, SamplerClocks{[this] { return mono; }, [] { return std::uint64_t{1'700'000'000}; }}};

  Observation pass(double at_secs) {
    mono = Instant(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(at_secs)));
    auto result = sampler.sample_at(provider, mono);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().text());
    return result.ok() ? std::move(result).value() : Observation{};
  }
  const ProcessSample& of(const Observation& obs, std::int32_t pid) {
    for (const auto& s : obs.samples) {
      if (s.pid == pid) return s;
    }
    ADD_FAILURE() << "no sample for pid " << pid;
    static const ProcessSample none;
    return none;
  }
};

TEST(Sampler, FirstPassIsABaselineAndLaterPassesCountDifferences) {
  SamplerRig rig;
  for (int pid : {10, 11, 12}) rig.provider.spawn(pid, 5, "worker").user_time_ns = 7 * kSec;
  rig.provider.ticks = platform::CpuTicks{100, 100, 800, 0, 4};

  const auto first = rig.pass(100);
  ASSERT_EQ(first.samples.size(), 3U);
  EXPECT_FALSE(first.interval_secs);
  EXPECT_FALSE(first.busy_cores);
  for (const auto& s : first.samples) {
    EXPECT_EQ(s.cpu_time_delta, 0U);
    EXPECT_EQ(s.status.task, MetricStatus::Baseline);
    EXPECT_EQ(s.status.gpu, MetricStatus::Baseline);
    EXPECT_EQ(s.status.network, MetricStatus::Baseline);
    EXPECT_EQ(s.status.cores, MetricStatus::Unsupported);
    EXPECT_EQ(s.interval_secs, 0.0);
    EXPECT_EQ(s.read_span_secs, 0.0);
    EXPECT_EQ(s.exited_child_cpu_delta, 0U);
  }

  rig.provider.procs[10].user_time_ns = 9 * kSec;
  rig.provider.procs[10].disk_read_bytes = 500;
  rig.provider.procs[11].disk_read_bytes = 0;
  rig.provider.ticks = platform::CpuTicks{130, 130, 840, 0, 4};  // 60 busy of 100 ticks
  const auto second = rig.pass(105);
  ASSERT_TRUE(second.interval_secs);
  EXPECT_DOUBLE_EQ(*second.interval_secs, 5.0);
  const auto& s10 = rig.of(second, 10);
  EXPECT_EQ(s10.cpu_time_delta, 2 * kSec);
  EXPECT_EQ(s10.disk_read_delta, 500U);
  EXPECT_EQ(s10.status.task, MetricStatus::Measured);
  EXPECT_DOUBLE_EQ(s10.read_span_secs, 5.0);
  ASSERT_TRUE(second.busy_cores);
  EXPECT_DOUBLE_EQ(*second.busy_cores, 0.6 * 4);
  EXPECT_EQ(second.cores, 4U);

  // A counter that goes backwards counts 0.
  rig.provider.procs[10].disk_read_bytes = 100;
  EXPECT_EQ(rig.of(rig.pass(110), 10).disk_read_delta, 0U);
}

TEST(Sampler, ANewRunCountsItsWholeUsageAndAReturningRunStartsOver) {
  SamplerRig rig;
  rig.provider.spawn(10, 5, "old");
  rig.provider.abstime = 1000;
  rig.pass(100);

  // Started after the previous pass began: everything it used counts now.
  auto& fresh = rig.provider.spawn(20, 1500, "fresh");
  fresh.user_time_ns = 3 * kSec;
  rig.provider.abstime = 2000;
  const auto second = rig.pass(105);
  const auto& s = rig.of(second, 20);
  EXPECT_EQ(s.cpu_time_delta, 3 * kSec);
  EXPECT_EQ(s.status.task, MetricStatus::Measured);
  // Counted in this pass, and over it, as every other run of the pass: though it started half-way
  // through (1500 of 1000 to 2000), its usage is summed with theirs.
  EXPECT_DOUBLE_EQ(s.read_span_secs, 5.0);
  // One started as the pass read the clocks as well, never over a span of its own.
  rig.provider.spawn(21, 3000, "instant").disk_write_bytes = 1000;
  rig.provider.abstime = 3000;
  EXPECT_DOUBLE_EQ(rig.of(rig.pass(110), 21).read_span_secs, 5.0);
  rig.provider.procs.erase(21);

  // Not readable in one pass: a first observation when it comes back.
  rig.provider.procs[20].user_time_ns = 4 * kSec;
  rig.provider.rusage_errors.emplace(20, PlatformError::permission_denied(20));
  EXPECT_EQ(rig.pass(115).samples.size(), 1U);
  rig.provider.rusage_errors.clear();
  rig.provider.procs[20].user_time_ns = 6 * kSec;
  const auto back = rig.of(rig.pass(120), 20);
  EXPECT_EQ(back.cpu_time_delta, 0U);
  EXPECT_EQ(back.status.task, MetricStatus::Baseline);
}

// Linux adds a reaped child's whole I/O to its parent's counters: a shell whose dd wrote 400 MB
// reads 400 MB more once it waited for dd, and so does the shell above it once it waited for that
// one. Each byte is counted once across the three runs' rows, whether the reader tells reaped
// children's bytes apart (the kernel walk) or not (the process files), whether a pass read dd
// while it wrote or not; and the machine's disk rate does not jump when a child ends.
TEST(Sampler, AReapedChildsDiskBytesAreCountedOnceAcrossItsAncestors) {
  constexpr std::uint64_t kMB = 1'000'000;
  struct Case {
    const char* what;
    bool apart;      // the reader tells reaped children's bytes apart
    bool dd_read;    // a pass read dd while it wrote
  };
  const Case cases[] = {
      {"kernel walk, dd read while it wrote", true, true},
      {"process files, dd read while it wrote", false, true},
      {"kernel walk, dd started and ended between passes", true, false},
      {"process files, dd started and ended between passes", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SamplerRig rig;
    // What each run's counters hold: its own bytes and its reaped children's.
    auto io = [&](std::int32_t pid, std::uint64_t own, std::uint64_t reaped) {
      RUsageInfo& r = rig.provider.procs.at(pid);
      r.disk_write_bytes = own + reaped;
      r.logical_writes = own + reaped;
      r.reaped_disk_known = c.apart;
      r.reaped_disk_write_bytes = c.apart ? reaped : 0;
    };
    rig.provider.spawn(1, 1, "init", 0);
    rig.provider.spawn(5, 2, "zsh", 1);
    rig.provider.spawn(10, 3, "bash", 5);
    io(1, 0, 0);
    io(5, 0, 0);
    io(10, 0, 0);
    if (c.dd_read) {
      rig.provider.spawn(20, 4, "dd", 10);
      io(20, 0, 0);
    }
    std::uint64_t stored = 0;
    std::uint64_t logical = 0;
    std::vector<double> rates;
    auto pass = [&](double at) {
      const Observation obs = rig.pass(at);
      std::vector<ScoredProcess> rows;
      for (const auto& s : obs.samples) {
        stored += s.disk_write_delta;
        logical += s.logical_writes_delta;
        rows.push_back(ScoredProcess{s, {}, {}});
      }
      rates.push_back(AlertSummary::from_rows(rows).disk_io_bytes_per_sec);
    };
    pass(100);
    if (c.dd_read) io(20, 300 * kMB, 0);
    pass(105);
    // dd wrote 100 MB more, ended and was reaped; bash wrote 10 MB of its own.
    rig.provider.procs.erase(20);
    io(10, 10 * kMB, 400 * kMB);
    pass(110);
    // bash ended and was reaped by zsh; init stays as it was.
    rig.provider.procs.erase(10);
    io(5, 0, 410 * kMB);
    pass(115);
    pass(120);
    EXPECT_EQ(stored, 410 * kMB);
    EXPECT_EQ(logical, 410 * kMB);  // the bytes handed to write calls too
    ASSERT_EQ(rates.size(), 5U);
    // The pass dd ended in: dd's last 100 MB (or all 400 MB it wrote unread) and bash's 10 MB
    // over 5 s; nothing after.
    EXPECT_DOUBLE_EQ(rates[2], (c.dd_read ? 110 : 410) * kMB / 5.0);
    EXPECT_EQ(rates[3], 0.0);
    EXPECT_EQ(rates[4], 0.0);
  }
}

TEST(Sampler, NetworkCadenceReadsEveryFewPassesFromAQueryStartedOnePassEarlier) {
  SamplerRig rig;
  rig.provider.spawn(10, 5, "net");
  rig.sampler.set_net_every(3);
  std::vector<int> reads;
  std::vector<int> prefetches;
  std::vector<int> host_reads;
  for (int pass = 1; pass <= 7; ++pass) {
    const int r = rig.provider.net_reads;
    const int p = rig.provider.prefetches;
    const int h = rig.provider.host_reads;
    rig.pass(100.0 + 5 * pass);
    if (rig.provider.net_reads > r) reads.push_back(pass);
    if (rig.provider.prefetches > p) prefetches.push_back(pass);
    if (rig.provider.host_reads > h) host_reads.push_back(pass);
  }
  EXPECT_EQ(reads, (std::vector<int>{1, 4, 7}));
  EXPECT_EQ(prefetches, (std::vector<int>{3, 6}));
  EXPECT_EQ(host_reads, (std::vector<int>{1, 4, 7}));
}

TEST(Sampler, NetworkBytesReadEveryFewPassesArePaidOutAtTheMeasuredRate) {
  SamplerRig rig;
  rig.provider.spawn(10, 5, "net");
  rig.sampler.set_net_every(3);
  rig.pass(100);  // reads: baseline
  rig.pass(105);
  rig.pass(110);
  rig.provider.net[10] = 3000;
  std::vector<std::uint64_t> charged;
  for (double at : {115.0, 120.0, 125.0, 130.0}) charged.push_back(rig.of(rig.pass(at), 10).net_io_delta);
  // 3000 bytes over the 15 s since the previous read: 200 B/s, 1000 per 5 s pass.
  EXPECT_EQ(charged, (std::vector<std::uint64_t>{1000, 1000, 1000, 0}));
}

TEST(Sampler, NetworkAndGpuFailuresSetTheirStatuses) {
  SamplerRig rig;
  rig.provider.spawn(10, 5, "p");
  rig.pass(100);

  rig.provider.net_error = PlatformError::not_supported();
  rig.provider.net[10] = 999;
  auto s = rig.of(rig.pass(105), 10);
  EXPECT_EQ(s.status.network, MetricStatus::Unsupported);
  EXPECT_EQ(s.net_io_delta, 0U);
  EXPECT_FALSE(rig.sampler.net_supported());

  rig.provider.net_error = PlatformError::system("feed down");
  EXPECT_EQ(rig.of(rig.pass(110), 10).status.network, MetricStatus::Unavailable);
  rig.provider.net_error.reset();
  EXPECT_EQ(rig.of(rig.pass(115), 10).status.network, MetricStatus::Baseline);
  rig.provider.net[10] = 1500;
  s = rig.of(rig.pass(120), 10);
  EXPECT_EQ(s.status.network, MetricStatus::Measured);
  EXPECT_EQ(s.net_io_delta, 501U);

  // GPU: another failure is unavailable, then baseline; not supported is "unsupported".
  rig.provider.gpu_error = PlatformError::system("no engine counters");
  EXPECT_EQ(rig.of(rig.pass(125), 10).status.gpu, MetricStatus::Unavailable);
  rig.provider.gpu_error.reset();
  EXPECT_EQ(rig.of(rig.pass(130), 10).status.gpu, MetricStatus::Baseline);
  rig.provider.gpu_error = PlatformError::not_supported();
  EXPECT_EQ(rig.of(rig.pass(135), 10).status.gpu, MetricStatus::Unsupported);
  EXPECT_FALSE(rig.sampler.gpu_supported());
}

// A run the platform saw using UDP alone, which it cannot count per process, has no network
// measure rather than a measured nothing; once it is no longer given (it owns a TCP socket) its
// bytes are measured again.
TEST(Sampler, RunsSeenUsingUdpAloneHaveNoNetworkMeasure) {
  SamplerRig rig;
  rig.provider.spawn(10, 5, "quic-client");
  rig.provider.spawn(11, 5, "curl");
  rig.pass(100);
  rig.provider.uncounted = {{10, 5}, {11, 4}};  // pid 11's earlier run, not this one
  rig.provider.net[11] = 300;
  auto obs = rig.pass(105);
  EXPECT_EQ(rig.of(obs, 10).status.network, MetricStatus::Unsupported);
  EXPECT_EQ(rig.of(obs, 10).net_io_delta, 0U);
  EXPECT_EQ(rig.of(obs, 11).status.network, MetricStatus::Measured);
  EXPECT_EQ(rig.of(obs, 11).net_io_delta, 300U);

  rig.provider.uncounted.clear();
  rig.provider.net[10] = 40;
  obs = rig.pass(110);
  EXPECT_EQ(rig.of(obs, 10).status.network, MetricStatus::Measured);
  EXPECT_EQ(rig.of(obs, 10).net_io_delta, 40U);
}

TEST(Sampler, NetworkBytesOfAnEarlierRunOfThePidAreNeverChargedToANewRun) {
  SamplerRig rig;
  rig.provider.spawn(10, 5, "old");
  rig.sampler.set_net_every(3);
  rig.pass(100);  // reads the map
  rig.provider.net[10] = 50'000;
  rig.pass(105);
  rig.pass(110);
  rig.pass(115);  // reads: the old run's 50 kB
  // The old run exits; a new run takes pid 10 in a pass that does not read the counters.
  rig.provider.spawn(10, 1500, "new");
  rig.provider.abstime = 2000;
  const auto s = rig.of(rig.pass(120), 10);
  EXPECT_EQ(s.start_time, 1500U);
  EXPECT_EQ(s.net_io_delta, 0U);
  rig.pass(125);
  // At the next read the map holds the new run's own total.
  rig.provider.net[10] = 800;
  std::uint64_t total = 0;
  for (double at : {130.0, 135.0, 140.0, 145.0}) total += rig.of(rig.pass(at), 10).net_io_delta;
  EXPECT_EQ(total, 800U);
}

TEST(Sampler, BetweenReadsEveryRunReadAtTheLastReadIsChargedAndNoOther) {
  // Several pids around a replaced one: the runs read at the last read are found whichever pid
  // comes before or after the new run, and only they are charged.
  SamplerRig rig;
  for (const std::int32_t pid : {3, 10, 11, 40, 41}) rig.provider.spawn(pid, 5, "p");
  rig.sampler.set_net_every(3);
  rig.pass(100);  // reads: every run's baseline
  for (const std::int32_t pid : {3, 10, 11, 40, 41}) rig.provider.net[pid] = 3000;
  rig.pass(105);
  rig.pass(110);
  rig.pass(115);  // reads: 3000 bytes each over 15 s
  rig.provider.spawn(11, 1500, "new");
  rig.provider.abstime = 2000;
  const auto obs = rig.pass(120);
  for (const std::int32_t pid : {3, 10, 40, 41}) EXPECT_EQ(rig.of(obs, pid).net_io_delta, 1000U) << pid;
  EXPECT_EQ(rig.of(obs, 11).net_io_delta, 0U);
}

TEST(Sampler, ClassesByNameAndFrontmostPid) {
  struct Case {
    std::string_view name;
    std::optional<std::int32_t> frontmost;
    ProcessClass expected;
  };
  const Case cases[] = {
      {"WindowServer", 7, ProcessClass::Foreground}, {"WindowServer", std::nullopt, ProcessClass::System},
      {"node", std::nullopt, ProcessClass::Developer}, {"Node", std::nullopt, ProcessClass::Background},
      {"clickhouse-server", std::nullopt, ProcessClass::Developer}, {"firefox", 8, ProcessClass::Background},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_process(c.name, 7, c.frontmost), c.expected) << c.name;
}

TEST(Sampler, ARunThatChangesItsNameTakesTheClassOfTheNewName) {
  // An exec keeps the pid and the start time: the same run, read under another name.
  SamplerRig rig;
  rig.provider.spawn(10, 5, "bash");
  rig.provider.spawn(11, 5, "make");
  const std::pair<const char*, ProcessClass> steps[] = {
      {"bash", ProcessClass::Background}, {"bash", ProcessClass::Background}, {"make", ProcessClass::Developer},
      {"make", ProcessClass::Developer},  {"launchd", ProcessClass::System},  {"bash", ProcessClass::Background}};
  double at = 100;
  for (const auto& [name, expected] : steps) {
    rig.provider.procs[10].name = name;
    const auto obs = rig.pass(at);
    at += 1;
    EXPECT_EQ(rig.of(obs, 10).process_class, expected) << name;
    EXPECT_EQ(rig.of(obs, 11).process_class, ProcessClass::Developer);
  }
}

// A run's coding agent is recognised once and kept while the run keeps its name, its path and
// its identity: an exec, a path that changes under the same name and an identity read late each
// recognise it anew, in the pass they happen in.
TEST(Sampler, EachSampleCarriesTheAgentOfItsCurrentNamePathAndIdentity) {
  SamplerRig rig;
  rig.provider.spawn(10, 5, "bash");
  rig.provider.spawn(11, 5, "Cursor").path = "/usr/bin/Cursor";
  rig.provider.spawn(12, 5, "Claude").path = "/Applications/Claude.app/Contents/MacOS/Claude";
  rig.provider.spawn(13, 5, "sh").path.clear();  // named by its name alone
  rig.provider.identity_error = PlatformError::permission_denied(12);
  struct Step {
    std::function<void(FakeProcessProvider&)> change;
    std::array<std::string_view, 4> agents;  // of pids 10 to 13 after it ("": none)
  };
  const std::vector<Step> steps{
      {[](FakeProcessProvider&) {}, {"", "", "Claude Desktop", ""}},
      // The owners are read at the second try, pid 12's with a team no agent of its name has.
      {[](FakeProcessProvider& p) {
         p.identity_error.reset();
         p.team_ids[12] = "OTHERTEAM1";
       },
       {"", "", "", ""}},
      {[](FakeProcessProvider&) {}, {"", "", "", ""}},
      // An exec: the same run under another name and path.
      {[](FakeProcessProvider& p) {
         p.procs[10].name = "claude";
         p.procs[10].path = "/usr/local/bin/claude";
       },
       {"Claude Code", "", "", ""}},
      // Another path under the same name, and another name without a path.
      {[](FakeProcessProvider& p) { p.procs[11].path = "/Applications/Cursor.app/Contents/MacOS/Cursor"; },
       {"Claude Code", "Cursor", "", ""}},
      {[](FakeProcessProvider& p) { p.procs[13].name = "aider"; }, {"Claude Code", "Cursor", "", "Aider"}},
      {[](FakeProcessProvider&) {}, {"Claude Code", "Cursor", "", "Aider"}},
      {[](FakeProcessProvider& p) {
         p.procs[10].path = "/bin/bash";
         p.procs[13].name = "sh";
       },
       {"", "Cursor", "", ""}},
  };
  auto named = [](const agents::Agent* agent) { return agent != nullptr ? agent->name : std::string_view(); };
  double at = 100;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].change(rig.provider);
    const auto obs = rig.pass(at);
    at += 1;
    ASSERT_EQ(obs.agents.size(), obs.samples.size()) << "step " << i;
    std::map<std::int32_t, std::string_view> by_pid;
    for (std::size_t k = 0; k < obs.samples.size(); ++k) {
      // The same as recognising the sample afresh.
      EXPECT_EQ(obs.agents[k], agents::agent_of(obs.samples[k])) << "step " << i << ", pid " << obs.samples[k].pid;
      by_pid[obs.samples[k].pid] = named(obs.agents[k]);
    }
    for (std::int32_t pid = 10; pid <= 13; ++pid) {
      EXPECT_EQ(by_pid[pid], steps[i].agents[static_cast<std::size_t>(pid - 10)]) << "step " << i << ", pid " << pid;
    }
  }
}

TEST(Sampler, UnnamedPlaceholders) {
  struct Case {
    std::string_view name;
    bool unnamed;
  };
  const Case cases[] = {{"pid:42", true},       {"pid:+7", true},         {"pid:-2147483648", true},
                        {"pid:2147483647", true}, {"pid:", false},        {"pid:-", false},
                        {"pid:12a", false},     {"pid:2147483648", false}, {"pid:99999999999999999999", false},
                        {"Pid:1", false},       {"node", false}};
  for (const auto& c : cases) EXPECT_EQ(is_unnamed(c.name), c.unnamed) << c.name;

  // A process whose name cannot be read gets the placeholder.
  SamplerRig rig;
  rig.provider.spawn(31, 5, "");
  EXPECT_EQ(rig.pass(100).samples.at(0).name, "pid:31");
}

TEST(Sampler, AnUnreadableIdentityIsAskedThreeTimesPerPath) {
  SamplerRig rig;
  rig.provider.spawn(10, 5, "p");
  rig.provider.identity_error = PlatformError::permission_denied(10);
  for (int pass = 0; pass < 4; ++pass) rig.pass(100.0 + pass);
  EXPECT_EQ(rig.provider.identity_calls, 3);
  rig.provider.procs[10].path = "/opt/other";
  rig.pass(110);
  EXPECT_EQ(rig.provider.identity_calls, 4);

  rig.provider.identity_error.reset();
  rig.provider.spawn(11, 5, "q");
  for (int pass = 0; pass < 3; ++pass) rig.pass(120.0 + pass);
  const auto obs = rig.pass(130);
  ASSERT_TRUE(rig.of(obs, 11).identity);
  EXPECT_EQ(rig.of(obs, 11).identity->uid, 1000U);
}

// A full descriptor table says nothing about the process: the reads it spoils are not tries, the
// warning says why, once per spell, and the run gets its owner once descriptors are free again.
TEST(Sampler, IdentitiesUnreadForWantOfDescriptorsAreNotTries) {
  for (const int e : {EMFILE, ENFILE}) {
    log::Capture capture;
    SamplerRig rig;
    rig.provider.spawn(10, 5, "p");
    rig.provider.identity_error = PlatformError::system("pid 10: " + platform::failure_text(-1, e));
    for (int pass = 0; pass < 5; ++pass) EXPECT_FALSE(rig.of(rig.pass(100.0 + pass), 10).identity);
    rig.provider.identity_error.reset();
    const auto obs = rig.pass(110);
    ASSERT_TRUE(rig.of(obs, 10).identity) << e;
    EXPECT_EQ(rig.of(obs, 10).identity->uid, 1000U);
    EXPECT_EQ(rig.provider.identity_calls, 6);
    EXPECT_EQ(capture.count("giving up"), 0U);
    EXPECT_EQ(capture.count(std::string("out of file descriptors (") + (e == EMFILE ? "EMFILE, " : "ENFILE, ") +
                            std::strerror(e) + ")"),
              1U);

    // Tries spoiled by the shortage do not count towards the three a run is given.
    rig.provider.spawn(11, 5, "q");
    rig.provider.identity_error = PlatformError::system("pid 11: " + platform::failure_text(-1, e));
    for (int pass = 0; pass < 4; ++pass) rig.pass(120.0 + pass);
    rig.provider.identity_error = PlatformError::permission_denied(11);
    const int before = rig.provider.identity_calls;
    for (int pass = 0; pass < 4; ++pass) rig.pass(130.0 + pass);
    EXPECT_EQ(rig.provider.identity_calls - before, 3);
    EXPECT_EQ(capture.count("Owner and signature unreadable, giving up for this run: permission denied"), 1U);
  }
}

TEST(Sampler, MachineLoadUsesTheMidpointAndWrapsModulo32Bits) {
  SamplerRig rig;
  rig.provider.spawn(10, 5, "p");
  rig.provider.ticks = platform::CpuTicks{4'294'967'290U, 0, 0, 0, 2};
  rig.pass(100);
  rig.provider.ticks = platform::CpuTicks{10, 0, 16, 0, 2};
  const auto obs = rig.pass(105);
  ASSERT_TRUE(obs.busy_cores);
  EXPECT_DOUBLE_EQ(*obs.busy_cores, 16.0 / 32.0 * 2);

  rig.provider.ticks.reset();
  const auto failed = rig.pass(110);
  EXPECT_FALSE(failed.busy_cores);
  EXPECT_EQ(failed.cores, 0U);
}

// A pass shorter than one tick of the machine's counters takes its first reading as its middle
// and reads them no more; a longer one reads them again at its end and takes the midpoint.
TEST(Sampler, OnlyAPassLongerThanATickReadsTheMachineTicksAgainAtItsEnd) {
  struct Case {
    int pass_ms;
    int reads;
    double busy_cores;
  };
  for (const Case c : {Case{0, 1, 8.0 / 32 * 2}, Case{9, 1, 8.0 / 32 * 2}, Case{10, 2, 10.0 / 36 * 2},
                       Case{250, 2, 10.0 / 36 * 2}}) {
    SCOPED_TRACE(c.pass_ms);
    SamplerRig rig;
    rig.provider.spawn(10, 5, "p");
    rig.provider.ticks = platform::CpuTicks{0, 0, 0, 0, 2};
    rig.pass(100);
    rig.provider.on_list = [&rig, c] { rig.mono += std::chrono::milliseconds(c.pass_ms); };
    rig.provider.next_ticks = {platform::CpuTicks{8, 0, 24, 0, 2}};
    rig.provider.ticks = platform::CpuTicks{12, 0, 28, 0, 2};
    const int before = rig.provider.tick_reads;
    const auto obs = rig.pass(101);
    EXPECT_EQ(rig.provider.tick_reads - before, c.reads);
    ASSERT_TRUE(obs.busy_cores);
    EXPECT_DOUBLE_EQ(*obs.busy_cores, c.busy_cores);
    EXPECT_EQ(obs.cores, 2U);
  }
}

// Readings taken with the listing (the kernel's snapshot) are all timed at it, however long the
// pass takes over them; readings taken one by one are timed each as it is read.
TEST(Sampler, ReadingsTakenWithTheListingShareItsMoment) {
  for (const bool at_listing : {true, false}) {
    SCOPED_TRACE(at_listing);
    SamplerRig rig;
    rig.provider.spawn(10, 5, "first");
    rig.provider.spawn(11, 5, "second");
    rig.provider.at_listing = at_listing;
    int read_ms = 1;
    rig.provider.on_list = [&rig] { rig.mono += std::chrono::milliseconds(2); };
    rig.provider.on_read = [&rig, &read_ms] { rig.mono += std::chrono::milliseconds(read_ms); };
    rig.pass(100);
    read_ms = 5;  // the second pass reads more slowly
    const auto obs = rig.pass(101);
    // One by one: pid 10 read at 100.003 and 101.007, pid 11 at 100.004 and 101.012.
    EXPECT_NEAR(rig.of(obs, 10).read_span_secs, at_listing ? 1.0 : 1.004, 1e-9);
    EXPECT_NEAR(rig.of(obs, 11).read_span_secs, at_listing ? 1.0 : 1.008, 1e-9);
  }
}

TEST(Sampler, AnEmptyOrFailedPidListLeavesTheSamplerUnchanged) {
  SamplerRig rig;
  rig.provider.spawn(10, 5, "p");
  rig.pass(100);
  const auto keep = rig.provider.procs;
  rig.provider.procs.clear();
  auto empty = rig.sampler.sample_at(rig.provider, Instant(std::chrono::seconds(105)));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), PlatformError::system("no pids were listed"));
  rig.provider.list_error = PlatformError::system("proc unreadable");
  EXPECT_FALSE(rig.sampler.sample_at(rig.provider, Instant(std::chrono::seconds(107))).ok());
  rig.provider.list_error.reset();
  rig.provider.procs = keep;
  const auto obs = rig.pass(110);
  ASSERT_TRUE(obs.interval_secs);
  EXPECT_DOUBLE_EQ(*obs.interval_secs, 10.0);  // spans both ticks
}

TEST(Sampler, AChildReapedBetweenPassesIsChargedToItsParentOnce) {
  SamplerRig rig;
  rig.provider.spawn(100, 5, "shell");
  auto& child = rig.provider.spawn(200, 6, "cc", 100);
  child.user_time_ns = 1 * kSec;
  rig.pass(100);
  rig.provider.procs[200].user_time_ns = 3 * kSec;  // 2 s counted as the child's own
  rig.pass(105);
  // The child exits and is reaped: the parent's reaped-children time grows by its 3.2 s.
  rig.provider.procs.erase(200);
  rig.provider.procs[100].child.user_time_ns = 3'200'000'000;
  const auto obs = rig.pass(110);
  EXPECT_EQ(rig.of(obs, 100).exited_child_cpu_delta, 200'000'000U);
}

// What a parent's reaped-children time says is charged only where it is time of the window: the
// time its children used before the daemon's first reading of them (reaped before it, or after it
// by a child that ended in the first pass) is not, a child born and reaped between two readings is.
TEST(Sampler, ChildrenReapedAroundTheFirstReadingChargeOnlyTheirTimeSinceIt) {
  struct Case {
    const char* what;
    bool child_ends_in_first_pass;
    std::uint64_t reaped_at_second;  // the parent's reaped time added by the second reading
    std::uint64_t charged_at_second;
  };
  const Case cases[] = {
      {"children reaped before the first reading", false, 0, 0},
      {"a child reaped between the readings, never seen", false, 1 * kSec, 1 * kSec},
      {"a child ending in the first pass, reaped after it", true, 17'200'000'000, 200'000'000},
  };
  for (const auto& c : cases) {
    SamplerRig rig;
    rig.provider.ticks = platform::CpuTicks{0, 0, 0, 0, 8};
    auto& parent = rig.provider.spawn(100, 5, "c++", 50);
    parent.child.user_time_ns = 30 * kSec;  // reaped before the daemon started
    rig.provider.spawn(50, 4, "make");
    if (c.child_ends_in_first_pass) {
      rig.provider.spawn(200, 6, "cc1plus", 100).user_time_ns = 17 * kSec;
      rig.provider.dead = {200};
    }
    rig.pass(100);
    rig.provider.procs.erase(200);
    rig.provider.dead.clear();
    rig.provider.procs[100].child.user_time_ns += c.reaped_at_second;
    const auto second = rig.pass(101);
    EXPECT_EQ(rig.of(second, 100).exited_child_cpu_delta, c.charged_at_second) << c.what;
    EXPECT_EQ(rig.of(second, 50).exited_child_cpu_delta, 0U) << c.what;
    // Later children count as ever.
    rig.provider.procs[100].child.user_time_ns += 3 * kSec;
    EXPECT_EQ(rig.of(rig.pass(102), 100).exited_child_cpu_delta, 3 * kSec) << c.what;
  }
}

// A child that ended before any pass read it (it was not readable, or the pass had not reached it
// yet) brings all its time into its parent's reaped time at once. None of the time of the window
// can be more than the machine's processors ran in it, beside the parent's own.
TEST(Sampler, NoSampleIsChargedMoreThanTheMachineRunsInItsWindow) {
  SamplerRig rig;
  rig.provider.ticks = platform::CpuTicks{0, 0, 0, 0, 8};
  rig.provider.spawn(100, 5, "c++", 50);
  rig.provider.spawn(200, 6, "cc1plus", 100).user_time_ns = 90 * kSec;
  rig.provider.rusage_errors.emplace(200, PlatformError::process_not_found(200));
  rig.pass(100);
  rig.provider.procs.erase(200);
  rig.provider.procs[100].child.user_time_ns = 95 * kSec;
  rig.provider.procs[100].user_time_ns = 1 * kSec;
  const auto obs = rig.pass(105);
  const auto& s = rig.of(obs, 100);
  EXPECT_EQ(s.cpu_time_delta, 1 * kSec);
  EXPECT_EQ(s.exited_child_cpu_delta, 39 * kSec);  // 8 cores for 5 s, less its own second
  EXPECT_LE(static_cast<double>(s.cpu_time_delta + s.exited_child_cpu_delta) / s.interval_secs / 1e9, 8.0);
}

// At the end of a pass the runs still listed by the machine are taken as alive, whatever order the
// runs were met in (a new run is kept after the older ones); only the others are asked about, and a
// run read in the pass whose process ended since is gone, its time kept with its parent.
TEST(Sampler, OnlyRunsMissingFromTheListingAreAskedWhetherTheyStillLive) {
  SamplerRig rig;
  rig.provider.spawn(100, 5, "shell");
  for (const std::int32_t pid : {200, 300, 400}) rig.provider.spawn(pid, 6, "cc", 100).user_time_ns = 1 * kSec;
  rig.provider.existing = std::set<std::int32_t>{100, 200, 300, 400};
  rig.pass(100);
  EXPECT_TRUE(rig.provider.alive_asked.empty());

  rig.provider.spawn(150, 7, "cc", 100);  // met after the others from now on
  rig.provider.procs[300].user_time_ns = 2 * kSec;
  rig.provider.existing = std::set<std::int32_t>{100, 150, 200, 400};
  rig.provider.dead = {300};
  rig.pass(105);
  EXPECT_EQ(rig.provider.alive_asked, (std::vector<std::int32_t>{300}));

  // Reaped by the next pass: its 2 s are not charged to the parent a second time.
  rig.provider.procs.erase(300);
  rig.provider.procs[100].child.user_time_ns = 2 * kSec;
  rig.provider.alive_asked.clear();
  const auto obs = rig.pass(110);
  EXPECT_EQ(rig.of(obs, 100).exited_child_cpu_delta, 0U);
  EXPECT_TRUE(rig.provider.alive_asked.empty());
}

// Runs that end owed network bytes (a download by a curl that started and ended between two
// passes, the last bytes of one read before): each gets one sample with what it is owed, named as
// the provider names it or as the passes last read it, and the per-host traffic carries its name.
TEST(Sampler, RunsThatEndedOwedNetworkBytesGetOneSampleWithThem) {
  SamplerRig rig;
  rig.provider.spawn(10, 5, "python3");
  rig.provider.spawn(30, 5, "wget", 10).mem_resident = 4096;
  rig.pass(100);  // reads: baselines
  rig.provider.net[10] = 2000;
  rig.provider.net[30] = 1000;
  EXPECT_EQ(rig.of(rig.pass(105), 30).net_io_delta, 1000U);
  // wget ends with 600 bytes more; a curl starts and ends unseen; pid 10 is told ended by mistake
  // (a run read in this pass keeps what its reading gave); a run with nothing owed.
  rig.provider.procs.erase(30);
  rig.provider.net.erase(30);
  rig.provider.net[10] = 52'000;
  rig.provider.departed = {{30, 5, 10, "wget", 1600},
                           {20, 1200, 10, "curl", 50'000},
                           {10, 5, 1, "python3", 52'000},
                           {21, 1210, 10, "true", 0}};
  rig.provider.hosts = {{{20, "127.0.0.1"}, {50'000, 0}}, {{10, "127.0.0.1"}, {0, 50'000}}};
  const auto obs = rig.pass(110);
  ASSERT_EQ(obs.samples.size(), 3U);
  ASSERT_EQ(obs.agents.size(), 3U);  // the samples of ended runs have theirs too
  EXPECT_EQ(rig.of(obs, 10).net_io_delta, 50'000U);
  const auto& wget = rig.of(obs, 30);
  EXPECT_EQ(wget.net_io_delta, 600U);
  EXPECT_EQ(wget.name, "wget");
  EXPECT_EQ(wget.command, "/usr/bin/wget");
  EXPECT_EQ(wget.mem_resident, 4096U);  // as last read
  EXPECT_DOUBLE_EQ(wget.read_span_secs, 5.0);
  // What its last reading measured stands: a stored row merging this sample keeps its counts.
  EXPECT_EQ(wget.status.task, MetricStatus::Measured);
  EXPECT_EQ(wget.status.gpu, MetricStatus::Measured);
  const auto& curl = rig.of(obs, 20);
  EXPECT_EQ(curl.net_io_delta, 50'000U);
  EXPECT_EQ(curl.name, "curl");
  EXPECT_EQ(curl.start_time, 1200U);
  EXPECT_EQ(curl.ppid, 10);
  EXPECT_EQ(curl.cpu_time_delta, 0U);
  EXPECT_EQ(curl.exited_child_cpu_delta, 0U);
  EXPECT_EQ(curl.status.network, MetricStatus::Measured);
  EXPECT_EQ(curl.status.task, MetricStatus::Unavailable);
  EXPECT_EQ(curl.status.gpu, MetricStatus::Unavailable);
  EXPECT_DOUBLE_EQ(curl.read_span_secs, 5.0);
  EXPECT_EQ(obs.pids_listed, 1U);
  EXPECT_EQ(obs.pids_sampled, 3U);
  std::vector<HostEntry> hosts = obs.hosts;
  std::sort(hosts.begin(), hosts.end(), [](const HostEntry& a, const HostEntry& b) { return a.process < b.process; });
  ASSERT_EQ(hosts.size(), 2U);
  EXPECT_EQ(hosts[0], (HostEntry{"curl", "127.0.0.1", {50'000, 0}}));
  EXPECT_EQ(hosts[1], (HostEntry{"python3", "127.0.0.1", {0, 50'000}}));

  // Each once: the next passes have no sample of them.
  const auto next = rig.pass(115);
  ASSERT_EQ(next.samples.size(), 1U);
  EXPECT_EQ(next.samples[0].pid, 10);
  // An unnamed run gets the placeholder.
  rig.provider.departed = {{22, 1300, 0, "", 64}};
  EXPECT_EQ(rig.of(rig.pass(120), 22).name, "pid:22");
}

// With the network read every few passes, a run that ends between two reads is owed the bytes it
// made after the last read and the part of that read not yet paid out: over its samples it is
// charged exactly what it made since its baseline.
TEST(Sampler, ARunEndingBetweenReadsIsChargedAllItMadeOnce) {
  SamplerRig rig;
  rig.provider.spawn(1, 2, "init", 0);
  rig.provider.spawn(30, 5, "wget");
  rig.sampler.set_net_every(3);
  rig.provider.net[30] = 1000;
  rig.pass(100);  // reads: its baseline, 1000
  rig.pass(105);
  rig.pass(110);
  rig.provider.net[30] = 4000;
  std::uint64_t charged = rig.of(rig.pass(115), 30).net_io_delta;  // reads: 3000 over 15 s
  EXPECT_EQ(charged, 1000U);
  rig.provider.procs.erase(30);
  rig.provider.net.erase(30);
  for (double at : {120.0, 125.0}) EXPECT_EQ(rig.pass(at).samples.size(), 1U);
  // Told at the next read, with 2000 bytes more.
  rig.provider.departed = {{30, 5, 1, "wget", 6000}};
  const auto obs = rig.pass(130);
  ASSERT_EQ(obs.samples.size(), 2U);
  charged += rig.of(obs, 30).net_io_delta;
  EXPECT_EQ(rig.of(obs, 30).name, "wget");
  EXPECT_EQ(charged, 5000U);
  for (double at : {135.0, 140.0, 145.0}) EXPECT_EQ(rig.pass(at).samples.size(), 1U);
}

// Bytes per host summed by process name and address.
std::map<std::pair<std::string, std::string>, std::uint64_t> host_bytes(const std::vector<HostEntry>& hosts) {
  std::map<std::pair<std::string, std::string>, std::uint64_t> out;
  for (const auto& h : hosts) out[{h.process, h.remote_ip}] += h.bytes.bytes_in + h.bytes.bytes_out;
  return out;
}

// The per-host traffic of a run that ends between two network reads may come at the read after its
// end, and the kernel tells that it ended a read later still: every row of the run carries its
// name, the name its samples have (which a kernel name cut from it does not replace), or the
// kernel's for a run no pass read; and no byte is lost.
TEST(Sampler, HostRowsOfRunsEndingBetweenReadsCarryTheirNames) {
  using Hosts = std::map<platform::PidAddress, platform::HostBytes>;
  using Named = std::map<std::pair<std::string, std::string>, std::uint64_t>;
  {
    // A client read pass after pass (every pass reads, as with a subscriber), and a short run no
    // pass read.
    SamplerRig rig;
    rig.provider.spawn(40, 5, "python3");
    rig.pass(100);
    rig.provider.net[40] = 1000;
    rig.provider.hosts = Hosts{{{40, "10.0.0.1"}, {400, 600}}};
    EXPECT_EQ(host_bytes(rig.pass(105).hosts), (Named{{{"python3", "10.0.0.1"}, 1000}}));
    // Both end; their last bytes come, their ends are not told yet: held for the read that tells
    // them, with the name each ended with.
    rig.provider.procs.erase(40);
    rig.provider.spawn(1, 2, "init", 0);
    rig.provider.net = {{40, 1500}, {50, 5000}};
    rig.provider.hosts = Hosts{{{40, "10.0.0.1"}, {300, 200}}, {{50, "10.0.0.2"}, {5000, 0}}, {{70, "10.0.0.9"}, {9, 0}}};
    EXPECT_TRUE(rig.pass(110).hosts.empty());
    // Told ended, the kernel naming them as it does.
    rig.provider.net.clear();
    rig.provider.departed = {{40, 5, 1, "python3", 1800}, {50, 1200, 1, "curl", 5200}};
    rig.provider.hosts = Hosts{{{40, "10.0.0.1"}, {200, 100}}, {{50, "10.0.0.2"}, {200, 0}}};
    EXPECT_EQ(host_bytes(rig.pass(115).hosts),
              (Named{{{"python3", "10.0.0.1"}, 800}, {{"curl", "10.0.0.2"}, 5200}}));
    // A row no run ever names comes out after two reads, as the placeholder.
    rig.provider.hosts.clear();
    EXPECT_EQ(host_bytes(rig.pass(120).hosts), (Named{{{"pid:70", "10.0.0.9"}, 9}}));
    EXPECT_TRUE(rig.pass(125).hosts.empty());
    // A stop lets go of what is held, named as well as can be then.
    rig.provider.hosts = Hosts{{{80, "10.0.0.8"}, {8, 0}}};
    EXPECT_TRUE(rig.pass(130).hosts.empty());
    EXPECT_EQ(host_bytes(rig.sampler.release_held_hosts(rig.provider)), (Named{{{"pid:80", "10.0.0.8"}, 8}}));
    rig.provider.hosts.clear();
    EXPECT_TRUE(rig.pass(135).hosts.empty());
  }
  {
    // Reads every third pass (no subscriber): a run read between reads ends before the next one.
    SamplerRig rig;
    rig.provider.spawn(1, 2, "init", 0);
    rig.sampler.set_net_every(3);
    rig.pass(100);  // reads
    rig.provider.abstime = 2000;
    rig.provider.spawn(60, 1500, "wget-with-a-long-name");
    rig.pass(105);
    rig.provider.procs.erase(60);
    rig.pass(110);
    rig.provider.net = {{60, 700}};
    rig.provider.hosts = Hosts{{{60, "10.0.0.3"}, {700, 0}}};
    EXPECT_TRUE(rig.pass(115).hosts.empty());  // reads; held for the read that tells its end
    rig.provider.hosts.clear();
    rig.pass(120);
    rig.pass(125);
    rig.provider.net.clear();
    rig.provider.departed = {{60, 1500, 1, "wget-with-a-lon", 900}};
    rig.provider.hosts = Hosts{{{60, "10.0.0.3"}, {200, 0}}};
    const auto obs = rig.pass(130);  // reads
    EXPECT_EQ(host_bytes(obs.hosts), (Named{{{"wget-with-a-long-name", "10.0.0.3"}, 900}}));
    EXPECT_EQ(rig.of(obs, 60).name, "wget-with-a-long-name");
  }
}

// A shell that runs a download with exec (`sh -c 'sleep 6.5; exec curl ...'`) is one run under two
// names. What the passes read of it before the exec stays under the shell's name, and what it did
// after under the new program's, in its samples, its host rows and the rows a store tick makes of
// them, each byte once: whether a pass reads it on each side of the exec, or the download runs
// and ends between two passes and only the kernel's record of its end names it (told with its
// rows or a read after them, with bytes of the shell's own still to pay out).
TEST(Sampler, ARunThatRunsAnotherProgramIsStoredUnderEachNameForWhatItDidUnderIt) {
  using Hosts = std::map<platform::PidAddress, platform::HostBytes>;
  using Named = std::map<std::pair<std::string, std::string>, std::uint64_t>;
  struct Stored {
    std::uint64_t net = 0;
    std::uint64_t cpu = 0;
    std::size_t rows = 0;
  };
  // Every pass's samples of the run merged as the store tick merges them, by name; and its host
  // bytes by name.
  struct Record {
    Accumulator acc;
    Named hosts;
    void add(const Observation& obs) {
      acc.add(obs.samples);
      for (const auto& [key, bytes] : host_bytes(obs.hosts)) hosts[key] += bytes;
    }
    std::map<std::string, Stored> rows(std::int32_t pid) {
      std::map<std::string, Stored> out;
      for (const auto& s : acc.drain()) {
        if (s.pid != pid) continue;
        Stored& row = out[s.name];
        row.net += s.net_io_delta;
        row.cpu += s.cpu_time_delta;
        ++row.rows;
      }
      return out;
    }
  };
  constexpr std::uint64_t kDownload = 2'000'000;
  {
    // Read as the shell, then as the download after the exec.
    SamplerRig rig;
    Record record;
    rig.provider.spawn(1, 2, "init", 0);
    rig.provider.spawn(20, 5, "sh", 1);
    record.add(rig.pass(100));
    rig.provider.procs[20].user_time_ns = kSec;
    record.add(rig.pass(105));
    RUsageInfo& run = rig.provider.procs[20];
    run.name = "curl";
    run.path = "/usr/bin/curl";
    run.user_time_ns = 3 * kSec;
    rig.provider.net[20] = kDownload;
    rig.provider.hosts = Hosts{{{20, "127.0.0.1"}, {kDownload, 0}}};
    const auto after = rig.pass(110);
    EXPECT_EQ(rig.of(after, 20).name, "curl");
    record.add(after);
    rig.provider.procs.erase(20);
    rig.provider.net.clear();
    rig.provider.hosts = Hosts{{{20, "127.0.0.1"}, {500, 0}}};
    rig.provider.departed = {{20, 5, 1, "curl", kDownload + 500}};
    record.add(rig.pass(115));
    const auto rows = record.rows(20);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows.at("sh").cpu, kSec);
    EXPECT_EQ(rows.at("sh").net, 0U);
    EXPECT_EQ(rows.at("sh").rows, 1U);
    EXPECT_EQ(rows.at("curl").cpu, 2 * kSec);
    EXPECT_EQ(rows.at("curl").net, kDownload + 500);
    EXPECT_EQ(rows.at("curl").rows, 1U);
    EXPECT_EQ(record.hosts, (Named{{{"curl", "127.0.0.1"}, kDownload + 500}}));
  }
  {
    // Every pass reads the network (a subscriber): the download ends between two passes and is
    // told ended with its rows.
    SamplerRig rig;
    Record record;
    rig.provider.spawn(1, 2, "init", 0);
    rig.provider.spawn(20, 5, "sh", 1);
    record.add(rig.pass(100));
    record.add(rig.pass(105));
    rig.provider.procs.erase(20);
    rig.provider.departed = {{20, 5, 1, "curl", kDownload}};
    rig.provider.hosts = Hosts{{{20, "127.0.0.1"}, {kDownload, 0}}};
    const auto obs = rig.pass(110);
    record.add(obs);
    const auto& curl = rig.of(obs, 20);
    EXPECT_EQ(curl.name, "curl");
    EXPECT_EQ(curl.net_io_delta, kDownload);
    EXPECT_EQ(curl.command, "");  // nothing of the new program was read but its bytes
    EXPECT_FALSE(curl.identity);
    EXPECT_EQ(curl.status.task, MetricStatus::Unavailable);
    EXPECT_DOUBLE_EQ(curl.read_span_secs, 5.0);  // made since the shell's last reading
    EXPECT_EQ(curl.process_class, ProcessClass::Background);
    rig.provider.hosts.clear();
    record.add(rig.pass(115));
    const auto rows = record.rows(20);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows.at("sh").net, 0U);
    EXPECT_EQ(rows.at("curl").net, kDownload);
    EXPECT_EQ(record.hosts, (Named{{{"curl", "127.0.0.1"}, kDownload}}));
  }
  {
    // Reads every third pass: the shell's own bytes, read before the exec, are still being paid
    // out when the download ends; its rows come a read before its end is told.
    SamplerRig rig;
    Record record;
    rig.provider.spawn(1, 2, "init", 0);
    rig.sampler.set_net_every(3);
    rig.provider.spawn(20, 5, "sh", 1);
    for (double at : {100.0, 105.0, 110.0}) record.add(rig.pass(at));
    rig.provider.net[20] = 3000;
    rig.provider.hosts = Hosts{{{20, "10.0.0.1"}, {3000, 0}}};
    const auto read = rig.pass(115);  // reads: 3000 over 15 s, 1000 of them in this pass
    EXPECT_EQ(rig.of(read, 20).net_io_delta, 1000U);
    record.add(read);
    rig.provider.procs.erase(20);
    rig.provider.net.clear();
    rig.provider.hosts = Hosts{{{20, "127.0.0.1"}, {kDownload, 0}}};
    for (double at : {120.0, 125.0}) record.add(rig.pass(at));
    const auto rows_first = rig.pass(130);  // reads: the download's rows, its end not told yet
    EXPECT_TRUE(rows_first.hosts.empty());
    record.add(rows_first);
    rig.provider.hosts.clear();
    rig.provider.departed = {{20, 5, 1, "curl", 3000 + kDownload}};
    for (double at : {135.0, 140.0}) record.add(rig.pass(at));
    const auto told = rig.pass(145);  // reads
    // The run's last sample is the new program's: the name its live entry keeps.
    std::vector<std::string> names;
    for (const auto& s : told.samples) {
      if (s.pid == 20) names.push_back(s.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"sh", "curl"}));
    record.add(told);
    const auto rows = record.rows(20);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows.at("sh").net, 3000U);
    EXPECT_EQ(rows.at("sh").rows, 1U);
    EXPECT_EQ(rows.at("curl").net, kDownload);
    EXPECT_EQ(record.hosts, (Named{{{"sh", "10.0.0.1"}, 3000}, {{"curl", "127.0.0.1"}, kDownload}}));
  }
}

TEST(Sampler, HostTrafficIsNamedByTheSamplesOfThePass) {
  std::map<platform::PidAddress, platform::HostBytes> hosts{
      {{10, "1.1.1.1"}, {5, 6}}, {{99, "::1"}, {1, 0}}};
  ProcessSample s;
  s.pid = 10;
  s.name = "curl";
  const auto named = name_hosts(hosts, {s});
  ASSERT_EQ(named.size(), 2U);
  EXPECT_EQ(named[0], (HostEntry{"curl", "1.1.1.1", {5, 6}}));
  EXPECT_EQ(named[1], (HostEntry{"pid:99", "::1", {1, 0}}));
  EXPECT_TRUE(name_hosts({}, {s}).empty());
}

// The monitor hands every pass's samples back; the next pass writes into their storage. Nothing
// of an earlier pass's sample may show through: runs come and go, names and paths grow and
// shrink, a run ends with its parent reaping it, and the pass lists fewer and then more runs than
// the samples handed back.
TEST(Sampler, SamplesHandedBackGiveTheSameObservationsAsNewOnes) {
  SamplerRig recycled;
  SamplerRig fresh;
  auto both = [&](auto change) {
    change(recycled.provider);
    change(fresh.provider);
  };
  auto text = [](const Observation& obs) {
    TextWriter w;
    w.begin_array();
    for (const auto& s : obs.samples) write_json(w, s);
    w.end_array();
    return std::move(w).text();
  };
  both([](FakeProcessProvider& p) {
    p.spawn(10, 5, "a-shell-with-a-name-well-beyond-any-inline-buffer").user_time_ns = kSec;
    p.spawn(11, 6, "cc", 10).disk_read_bytes = 4096;
    p.spawn(12, 7, "ld", 10);
    p.net = {{10, 500}, {11, 70}};
  });
  const std::vector<std::function<void(FakeProcessProvider&)>> passes{
      [](FakeProcessProvider& p) {
        p.procs[10].user_time_ns = 3 * kSec;
        p.procs[11].path = "/opt/toolchains/a-much-longer-install-folder/bin/cc";
        p.net[10] = 9000;
      },
      [](FakeProcessProvider& p) {
        // 11 ends and is reaped; a new run takes pid 12's place.
        p.procs.erase(11);
        p.procs[10].child.user_time_ns = 2 * kSec;
        p.abstime = 3000;
        p.spawn(12, 2500, "x").user_time_ns = kSec / 2;
        p.spawn(13, 2600, "a-second-process-with-a-long-name", 12);
        p.identity_error = PlatformError::permission_denied(13);
      },
      [](FakeProcessProvider& p) {
        p.procs.erase(12);
        p.procs.erase(13);
        p.gpu_error = PlatformError::system("gpu gone");
      },
      [](FakeProcessProvider& p) {
        p.gpu_error.reset();
        p.identity_error.reset();
        p.abstime = 5000;
        for (int pid = 20; pid < 26; ++pid) p.spawn(pid, 4000 + pid, "w" + std::string(static_cast<std::size_t>(pid), 'o'), 10);
      },
      [](FakeProcessProvider& p) { p.procs[21].user_time_ns = 4 * kSec; }};
  std::vector<std::string> want;
  std::vector<std::string> got;
  double at = 100;
  want.push_back(text(fresh.pass(at)));
  auto first = recycled.pass(at);
  got.push_back(text(first));
  recycled.sampler.recycle(std::move(first.samples));
  for (const auto& change : passes) {
    both(change);
    at += 5;
    want.push_back(text(fresh.pass(at)));
    auto obs = recycled.pass(at);
    got.push_back(text(obs));
    recycled.sampler.recycle(std::move(obs.samples));
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(recycled.sampler.tracked_runs(), fresh.sampler.tracked_runs());
}

}  // namespace
}  // namespace ondac::daemon::monitor::sampler_tests
