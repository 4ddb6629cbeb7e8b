// The network diagnose methods over a scripted prober and lookup: StartDiagnose's parameters and
// its run on the connection, CompareDns's checks in order and at once, GetNetworkPaths.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "../path/fake_prober.hpp"
#include "handlers_support.hpp"

namespace ondac::daemon::rpc::test {
namespace {

using ::ondac::daemon::path::test::EchoCall;
using ::ondac::daemon::path::test::FakeProber;

// Exercises StartDiagnose, StopDiagnose, CompareDns and GetNetworkPaths with a fake prober and a
// scripted name lookup, so that results and failures are chosen by the test. PathHandlerTest puts
// both into the services, with short timings and a pool of one thread per job, which TearDown
// joins. SleepingRunTest takes the pool away and sets an hour between pings, so a run halts at a
// known point. A run outlives the reply that started it, so its test keeps one io_context: call_on
// serves a request there, settle lets the run go on, and drain collects its events.
Ipv4Addr path_ip(const char* text) { return *Ipv4Addr::parse(text); }

class PathHandlerTest : public HandlerTest {
 protected:
  void configure(Services& services) override {
    services.prober = prober_;
    // No pause between pings and a timeout of one millisecond let a run finish quickly; two pings
    // are enough to see a sequence.
    services.plan.interval = std::chrono::milliseconds(0);
    services.plan.timeout = std::chrono::milliseconds(1);
    services.plan.pings = 2;
    // Three outcomes are scripted: an address, a name that exists without an IPv4 address (an
    // empty optional, which is not a failure), and a failure for other names. Each host asked for
    // is recorded, so tests can also prove that no lookup took place.
    services.names.lookup = [this](const std::string& host) -> Result<std::optional<Ipv4Addr>, std::string> {
      lookups_.push_back(host);
      if (host == "gateway") return std::optional{path_ip("10.0.0.1")};
      if (host == "v6only") return std::optional<Ipv4Addr>{};
      return Failure{std::string("Name or service not known")};
    };
    // These stand in order for Google, Cloudflare, Quad9 and OpenDNS. Being distinct, they let a
    // scripted query tell from the server address which one is being asked.
    services.dns.addresses = {path_ip("127.0.0.2"), path_ip("127.0.0.3"), path_ip("127.0.0.4"), path_ip("127.0.0.5")};
    // A thread per job means a blocked job never holds up another. The test with five queries
    // waiting for each other depends on this; a smaller pool would leave them waiting until their
    // time limit.
    services.probe_pool = [this](std::function<void()> job) {
      std::lock_guard lock(workers_mutex_);
      workers_.emplace_back(std::move(job));
    };
  }

  void TearDown() override {
    // The lock is held while joining, so a job still running here must not hand in another one:
    // each side would wait for the other. Joining is required, because destroying a joinable
    // thread ends the program.
    std::lock_guard lock(workers_mutex_);
    for (auto& w : workers_) w.join();
  }

  // Serves one request on `io`, leaving a run it starts pending there.
  Json call_on(asio::io_context& io, const std::string& line) {
    // The coroutine makes no progress until the context is run, so the loop below must drive it;
    // waiting on the future alone would block for ever.
    auto future = asio::co_spawn(io, handle_line(*context_, line), asio::use_future);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      // A context that has run out of work is stopped and ignores further runs until it is
      // restarted.
      io.restart();
      settle(io);
      // Checked again because settle may just have finished the request. If not, the wait of up to
      // 10 ms lets a timer or another thread deliver the next step without a busy loop.
      if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        io.run_one_for(std::chrono::milliseconds(10));
      }
    }
    return Json::parse(write_response(future.get()));
  }

  // Runs what is ready, again until nothing more is.
  static void settle(asio::io_context& io) {
    // poll runs ready handlers, including those they queue in turn, but does not wait for timers,
    // so a run asleep for an hour stays asleep.
    io.restart();
    io.poll();
  }

  // Events queued so far.
  std::vector<diagnose::DiagnoseEvent> drain() {
    // Events are taken out of the queue, so each call returns just those that came since the last
    // one.
    std::vector<diagnose::DiagnoseEvent> out;
    while (auto e = events_->try_recv()) out.push_back(std::move(*e));
    return out;
  }

  std::shared_ptr<FakeProber> prober_ = std::make_shared<FakeProber>();
  std::vector<std::string> lookups_;
  // Guards workers_, to which the pool callable adds threads.
  std::mutex workers_mutex_;
  std::vector<std::thread> workers_;
};

// Runs that sleep between their pings, their prober calls made in place.
class SleepingRunTest : public PathHandlerTest {
 protected:
  // The base version runs first; called last, it would put back the short interval and the pool.
  void configure(Services& services) override {
    PathHandlerTest::configure(services);
    // Long enough that no second ping comes during a test: the run stays asleep after its first
    // ping until something stops it.
    services.plan.interval = std::chrono::hours(1);
    // Without a pool the prober is called in place, so one settle takes a run to its sleep and the
    // event counts are exact.
    services.probe_pool = nullptr;
  }
};

TEST_F(PathHandlerTest, StartDiagnoseReadsItsParametersLeniently) {
  // A successful result with an empty optional is a ping that got no reply, not a prober failure.
  prober_->on_echo = [](const EchoCall&) {
    return FakeProber::R<std::optional<diagnose::EchoReply>>(std::optional<diagnose::EchoReply>{});
  };
  // The blanks round the target are cut and the name, not its address, is echoed. A missing run
  // number becomes 1, and the two pings come from the fixture's plan.
  EXPECT_EQ(result(request("StartDiagnose", R"({"target":"  gateway ","trace":false})")),
            Json::parse(R"({"max_hops":30,"pings":2,"probes_per_hop":3,"run":1,"target":"gateway","trace":false})"));
  drain();
  // A plan built with the defaults, since the fixture overrides some of them: 60 pings here
  // against 2 in the replies.
  const ::ondac::daemon::path::ProbePlan designed;
  EXPECT_EQ(designed.pings, 60);
  EXPECT_EQ(designed.max_hops, 30);
  EXPECT_EQ(designed.probes_per_hop, 3);
  EXPECT_EQ(designed.silent_hops, 3);
  struct Case {
    const char* params;
    Json run;
    bool trace;
  };
  // A run that is not a whole number from 0 to 18446744073709551615, the largest 64-bit value,
  // falls back to 1 without an error. Both ends of the range are kept, so 0 does not count as
  // missing.
  const std::vector<Case> cases = {
      {R"({"target":"10.0.0.1","run":-5,"trace":false})", 1, false},
      {R"({"target":"10.0.0.1","run":2.5,"trace":false})", 1, false},
      {R"({"target":"10.0.0.1","run":1e30,"trace":false})", 1, false},
      {R"({"target":"10.0.0.1","run":"7","trace":false})", 1, false},
      {R"({"target":"10.0.0.1","run":true,"trace":false})", 1, false},
      {R"({"target":"10.0.0.1","run":0,"trace":false})", 0, false},
      {R"({"target":"10.0.0.1","run":18446744073709551615,"trace":false})", Json(18446744073709551615ull), false},
  };
  for (const auto& c : cases) {
    const Json r = result(request("StartDiagnose", c.params));
    drain();
    EXPECT_EQ(r["run"], c.run) << c.params;
    EXPECT_EQ(r["trace"], c.trace) << c.params;
  }
  // A trace flag of another type is true: the run then traces (three silent hops here).
  EXPECT_EQ(result(request("StartDiagnose", R"({"target":"10.0.0.1","trace":"no"})"))["trace"], true);
  // One entry, already trimmed.
  EXPECT_EQ(lookups_, std::vector<std::string>{"gateway"});  // addresses are never looked up
}

TEST_F(PathHandlerTest, StartDiagnoseRefusesBadTargets) {
  // Missing, wrong type, leading hyphen, IPv6, underscore, empty, and parameters given as an
  // array: one message serves them all.
  for (const char* params : {R"({})", R"({"target":42})", R"({"target":"-host"})", R"({"target":"fe80::1"})",
                             R"({"target":"host_1"})", R"({"target":""})", R"([])"}) {
    const Json e = error(request("StartDiagnose", params));
    EXPECT_EQ(e["code"], kInvalidParams) << params;
    EXPECT_EQ(e["message"], "'target' must be a host name or an IPv4 address") << params;
  }
  // The refusal comes before anything starts: no run is armed and no ping is sent.
  EXPECT_FALSE(context_->diagnose.armed());
  EXPECT_TRUE(prober_->echoes.empty());
}

TEST_F(SleepingRunTest, ARunGoesToItsConnectionAndANewStartStopsTheOldOne) {
  asio::io_context io;
  const Json first = call_on(io, request("StartDiagnose", R"({"target":"10.0.0.1","run":1,"trace":false})"));
  ASSERT_TRUE(first.contains("result")) << first.dump();
  settle(io);
  auto events = drain();
  // An assert and not an expect, because the next line indexes into the list.
  ASSERT_EQ(events.size(), 2u);  // resolved, ping 0; then it sleeps
  EXPECT_EQ(std::get<diagnose::ResolvedEvent>(events[0]).run, 1u);

  // An invalid start leaves it running.
  EXPECT_TRUE(call_on(io, request("StartDiagnose", R"({"target":"bad target"})")).contains("error"));
  // Settling gives a wrongly stopped run the chance to send its done event; the empty drain then
  // proves that it is still asleep.
  settle(io);
  EXPECT_TRUE(drain().empty());

  // A valid one stops it: its done says stopped, then the new run's events follow.
  call_on(io, request("StartDiagnose", R"({"target":"10.0.0.1","run":2,"trace":false})"));
  settle(io);
  events = drain();
  ASSERT_EQ(events.size(), 3u);  // the old run's done; the new run's resolved and first ping
  // Counted rather than checked by position. A done event of any run is compared with run 1's, so
  // an early end of run 2 would fail as well.
  std::size_t done_of_first = 0;
  std::size_t resolved_of_second = 0;
  for (const auto& e : events) {
    if (const auto* d = std::get_if<diagnose::DoneEvent>(&e)) {
      EXPECT_EQ(*d, (diagnose::DoneEvent{1, "stopped", std::nullopt}));
      ++done_of_first;
    }
    if (const auto* r = std::get_if<diagnose::ResolvedEvent>(&e)) resolved_of_second += r->run == 2 ? 1 : 0;
  }
  EXPECT_EQ(done_of_first, 1u);
  EXPECT_EQ(resolved_of_second, 1u);

  // StopDiagnose stops it at once; a second one has nothing to stop.
  EXPECT_EQ(call_on(io, request("StopDiagnose"))["result"], Json::parse(R"({"stopped":true})"));
  settle(io);
  events = drain();
  // Just the done event: run 2 sends no further ping once it is stopped.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<diagnose::DoneEvent>(events[0]), (diagnose::DoneEvent{2, "stopped", std::nullopt}));
  EXPECT_EQ(call_on(io, request("StopDiagnose"))["result"], Json::parse(R"({"stopped":false})"));

  // Unsubscribe stops a run too.
  call_on(io, request("StartDiagnose", R"({"target":"10.0.0.1","run":3,"trace":false})"));
  call_on(io, request("Unsubscribe"));
  settle(io);
  // The events of run 3 were not drained before, so its first ones are still in the list and the
  // done event is looked for at the end.
  events = drain();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::get<diagnose::DoneEvent>(events.back()), (diagnose::DoneEvent{3, "stopped", std::nullopt}));
  // The stopped runs have given back their echo ids; a stop that skipped the clean-up would leave
  // some held.
  EXPECT_EQ(services_->echo_ids->held(), 0u);
}

TEST_F(PathHandlerTest, CompareDnsNameRules) {
  prober_->on_query = [](Ipv4Addr, std::string_view, std::optional<std::string_view>) {
    return FakeProber::R<diagnose::DnsProbe>(diagnose::DnsProbe{diagnose::DnsReply{0, 1.0}});
  };
  // A null name counts as not given and falls back to example.com.
  EXPECT_EQ(result(request("CompareDns", R"({"name":null})"))["name"], "example.com");
  // The name is trimmed at its ends, but an empty label inside it is accepted.
  EXPECT_EQ(result(request("CompareDns", R"({"name":"  a..b "})"))["name"], "a..b");
  for (const char* params : {R"({"name":42})", R"({"name":"bad_name"})", R"({"name":""})"}) {
    const Json e = error(request("CompareDns", params));
    EXPECT_EQ(e["code"], kInvalidParams) << params;
    EXPECT_EQ(e["message"], "'name' must be a host name") << params;
  }
  // The count also shows that the three refused names sent no query.
  EXPECT_EQ(prober_->queries.size(), 8u);  // two comparisons of four public resolvers each
}

TEST_F(PathHandlerTest, CompareDnsAsksEveryResolverAtOnceAndKeepsCheckOrder) {
  prober_->resolver_list = std::vector<diagnose::Resolver>{{{}, std::nullopt, std::nullopt, path_ip("127.0.0.53"), true}};
  prober_->route_table = std::vector<diagnose::Route>{{"lo", path_ip("127.0.0.0"), std::nullopt, false, 8}};
  // Every query waits until all five have started, so a comparison that asked one after the other
  // would find its first query unanswered; the first check then answers last.
  std::mutex m;
  // The mutex above guards both counters; waiting on this releases it, so the other queries can
  // enter and be counted.
  std::condition_variable cv;
  int started = 0;
  int finished = 0;
  prober_->on_query = [&](Ipv4Addr server, std::string_view, std::optional<std::string_view>) {
    std::unique_lock lock(m);
    ++started;
    cv.notify_all();
    // The time limit turns a one-by-one comparison into a failed check instead of a hang: the
    // first query would see started at 1 and report a timeout.
    const bool all = cv.wait_for(lock, std::chrono::seconds(20), [&] { return started == 5; });
    if (!all) return FakeProber::R<diagnose::DnsProbe>(diagnose::DnsProbe{diagnose::DnsTimeout{}});
    // The system resolver, first in the list, waits until the other four have finished. Results
    // placed in order of arrival would put it last, so the label check below would catch that.
    if (server == path_ip("127.0.0.53")) cv.wait_for(lock, std::chrono::seconds(20), [&] { return finished == 4; });
    ++finished;
    cv.notify_all();
    if (server == path_ip("127.0.0.3")) {
      // A prober failure touches only its own row, which becomes "no_answer" with the error as its
      // detail; the comparison goes on.
      return FakeProber::R<diagnose::DnsProbe>(Failure{FakeProber::PlatformError::system("not a DNS name: x")});
    }
    // Only the third public resolver gives a non-zero response code, which must show up as a
    // detail in row 3.
    const std::uint8_t rcode = server == path_ip("127.0.0.4") ? 3 : 0;
    return FakeProber::R<diagnose::DnsProbe>(diagnose::DnsProbe{diagnose::DnsReply{rcode, 2.0}});
  };
  const Json r = result(request("CompareDns"));
  ASSERT_EQ(r["results"].size(), 5u) << r.dump();
  const std::vector<std::string> labels = {"System", "Google", "Cloudflare", "Quad9", "OpenDNS"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(r["results"][i]["label"], labels[i]);
  EXPECT_EQ(r["results"][0]["address"], "127.0.0.53");
  EXPECT_EQ(r["results"][0]["outcome"], "answered");
  EXPECT_EQ(r["results"][0]["interface"], "lo");
  EXPECT_EQ(r["results"][0]["scope"], "default");
  EXPECT_EQ(r["results"][2]["outcome"], "no_answer");
  EXPECT_EQ(r["results"][2]["detail"], "system error: not a DNS name: x");
  EXPECT_EQ(r["results"][3]["detail"], "response code 3");
  EXPECT_EQ(r["results"][4]["scope"], "public");
}

TEST_F(PathHandlerTest, ReadFailuresOfTheNetwork) {
  // With no resolver list the whole call fails; it does not fall back to the public resolvers
  // alone.
  prober_->resolver_list = Failure{FakeProber::PlatformError::system("cannot read the resolver configuration: EIO")};
  Json e = error(request("CompareDns"));
  EXPECT_EQ(e["code"], kInternalError);
  EXPECT_EQ(e["message"], "cannot read the network: system error: cannot read the resolver configuration: EIO");
  // Both reads fail from here on, so the message shows which one is tried first.
  prober_->route_table = Failure{FakeProber::PlatformError::system("rtnetlink: EPERM")};
  e = error(request("CompareDns"));
  EXPECT_EQ(e["message"], "cannot read the network: system error: rtnetlink: EPERM");  // routes first
  e = error(request("GetNetworkPaths"));
  EXPECT_EQ(e["message"], "cannot read the network: system error: rtnetlink: EPERM");
  EXPECT_TRUE(prober_->queries.empty());
  // Unreadable interfaces only drop the link kinds of a comparison.
  prober_->route_table = std::vector<diagnose::Route>{};
  // An empty list is a good read with no system resolver, so the four public ones remain.
  prober_->resolver_list = std::vector<diagnose::Resolver>{};
  prober_->interface_list = Failure{FakeProber::PlatformError::system("getifaddrs: ENOMEM")};
  EXPECT_EQ(result(request("CompareDns"))["results"].size(), 4u);
  // The same failure is fatal here, since the paths are described from the interfaces.
  EXPECT_EQ(error(request("GetNetworkPaths"))["message"], "cannot read the network: system error: getifaddrs: ENOMEM");
}

TEST_F(PathHandlerTest, GetNetworkPathsTargets) {
  prober_->route_table = std::vector<diagnose::Route>{{"eth0", Ipv4Addr{}, path_ip("10.0.0.254"), false, 0},
                                                      {"vpnx", path_ip("10.8.0.0"), std::nullopt, false, 24}};
  prober_->interface_list = std::vector<diagnose::NetInterface>{{"eth0", {path_ip("10.0.0.2")}, std::nullopt, "veth"},
                                                               {"vpnx", {path_ip("10.8.0.2")}, std::nullopt, "tun"}};
  // The default route stays on eth0 and only one network goes through vpnx, so the tunnel's mode
  // is "split". Without a target that part is null.
  EXPECT_EQ(result(request("GetNetworkPaths")),
            Json::parse(R"({"default_interface":"eth0","target":null,"tunnels":[{"addresses":["10.8.0.2"],)"
                        R"("interface":"vpnx","mode":"split","networks":["10.8.0.0/24"],"service":null}]})"));
  EXPECT_EQ(result(request("GetNetworkPaths", R"({"target":"10.8.0.5"})"))["target"],
            Json::parse(R"({"gateway":null,"interface":"vpnx","ip":"10.8.0.5","target":"10.8.0.5","tunnel":true})"));
  EXPECT_EQ(result(request("GetNetworkPaths", R"({"target":" gateway"})"))["target"],
            Json::parse(R"({"gateway":"10.0.0.254","interface":"eth0","ip":"10.0.0.1","target":"gateway","tunnel":false})"));
  // Checked before the cases below, which add lookups of their own; the plain address before it
  // caused none.
  EXPECT_EQ(lookups_, std::vector<std::string>{"gateway"});
  struct Case {
    const char* params;
    const char* message;
  };
  // "a b" is refused for its form and never gets the lookup's message. The last two tell a failed
  // lookup from one that worked but found no IPv4 address.
  for (const Case& c : {Case{R"({"target":"a b"})", "'target' must be a host name or an IPv4 address"},
                        Case{R"({"target":7})", "'target' must be a host name or an IPv4 address"},
                        Case{R"({"target":"no.such.test"})", "cannot resolve no.such.test: Name or service not known"},
                        Case{R"({"target":"v6only"})", "v6only has no IPv4 address"}}) {
    const Json e = error(request("GetNetworkPaths", c.params));
    EXPECT_EQ(e["code"], kInvalidParams) << c.params;
    EXPECT_EQ(e["message"], c.message) << c.params;
  }
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
