// The network identity over a fake watch, a hand-driven settle timer and public lookups that the
// test answers itself: generations, the settling refresh, places, the preference switched off.
// The system's own readers are tried in a private network namespace when the test runs as root.
#include "ondara/core/network/network_identity.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>

namespace ondara::core::network_identity_test {
namespace {

using namespace std::chrono_literals;
using model::GeoPlace;
using model::IPFamily;

class FakeChanges final : public NetworkChanges {
 public:
  Cancel watch(std::function<void()> handler) override {
    handler_ = std::move(handler);
    ++watches;
    return [this] { handler_ = {}; };
  }
  void change() {
    if (handler_) handler_();
  }
  bool watching() const { return static_cast<bool>(handler_); }
  int watches = 0;

 private:
  std::function<void()> handler_;
};

struct Asked {
  IPFamily family;
  std::uint64_t generation;
  std::function<void(PublicIpResult)> done;
  bool cancelled = false;
};

struct Harness {
  std::shared_ptr<FakeChanges> changes = std::make_shared<FakeChanges>();
  std::deque<std::shared_ptr<Asked>> asked;
  std::vector<std::pair<std::chrono::milliseconds, std::shared_ptr<std::function<void()>>>> timers;
  PrimaryAddress primary{"eth0", "192.168.1.20", std::nullopt};
  bool lookup = true;
  std::vector<std::pair<std::string, std::function<void(std::optional<GeoPlace>)>>> places;
  std::unique_ptr<NetworkIdentity> identity;

  Harness() {
    NetworkIdentity::Options options;
    options.changes = changes;
    options.primary = [this] { return primary; };
    options.lookupEnabled = [this] { return lookup; };
    options.schedule = [this](std::chrono::milliseconds delay, std::function<void()> work) -> Cancel {
      auto slot = std::make_shared<std::function<void()>>(std::move(work));
      timers.emplace_back(delay, slot);
      return [slot] { *slot = {}; };
    };
    options.fetchPublicIp = [this](IPFamily family, std::function<void(PublicIpResult)> done) -> Cancel {
      auto a = std::make_shared<Asked>(Asked{family, identity ? identity->generation() : 0, std::move(done)});
      asked.push_back(a);
      return [a] { a->cancelled = true; };
    };
    identity = std::make_unique<NetworkIdentity>(std::move(options));
    identity->resolvePlace = [this](const std::string& ip, std::function<void(std::optional<GeoPlace>)> done) {
      places.emplace_back(ip, std::move(done));
    };
  }
  // Fires the pending timers that were not cancelled; how many fired.
  int fireTimers() {
    auto pending = std::exchange(timers, {});
    int fired = 0;
    for (auto& [delay, work] : pending) {
      if (*work) {
        (*work)();
        ++fired;
      }
    }
    return fired;
  }
  static PublicIpResult ok(std::string ip, std::string source = "stub-dns") {
    return PublicIpAnswer{std::move(ip), std::move(source)};
  }
};

TEST(NetworkIdentity, ABurstOfChangesGivesOneGenerationEachAndOneSettlingRound) {
  Harness h;
  h.identity->start();
  EXPECT_EQ(h.identity->generation(), 0u);  // start refreshes without force
  EXPECT_EQ(h.identity->interface(), "eth0");
  EXPECT_EQ(h.identity->localIP(), "192.168.1.20");
  h.changes->change();
  h.changes->change();  // 1 s later, say: the first settling refresh is cancelled
  EXPECT_EQ(h.identity->generation(), 2u);
  ASSERT_EQ(h.timers.size(), 2u);
  EXPECT_EQ(h.timers[1].first, NetworkIdentity::kSettle);
  EXPECT_EQ(h.fireTimers(), 1);
  EXPECT_EQ(h.identity->generation(), 3u);
  // Each generation asks v4 then v6; an older generation's lookups are cancelled.
  ASSERT_EQ(h.asked.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(h.asked[i]->family, i % 2 == 0 ? IPFamily::v4 : IPFamily::v6);
    EXPECT_EQ(h.asked[i]->cancelled, i < 4) << i;
  }
}

TEST(NetworkIdentity, AnswersOfAnOlderGenerationAreDropped) {
  Harness h;
  h.identity->refresh(true);
  auto old_v4 = h.asked[0];
  h.identity->refresh(true);
  old_v4->done(Harness::ok("198.51.100.1"));
  EXPECT_TRUE(h.identity->publicAddresses().empty());
  h.asked[2]->done(Harness::ok("203.0.113.7"));
  EXPECT_EQ(h.identity->publicAddresses().at(IPFamily::v4).ip, "203.0.113.7");
}

TEST(NetworkIdentity, PlacesFollowTheAddressTheyWereAskedFor) {
  Harness h;
  h.identity->refresh(true);
  h.asked[0]->done(Harness::ok("203.0.113.7", "one"));
  ASSERT_EQ(h.places.size(), 1u);
  const GeoPlace ch{model::GeoScope::Public, "CH", 3303, "Swiss", false};
  h.places[0].second(ch);
  EXPECT_EQ(h.identity->publicAddresses().at(IPFamily::v4).place, ch);
  // The same address again keeps its place and takes the new source.
  h.identity->refresh(true);
  h.asked[2]->done(Harness::ok("203.0.113.7", "two"));
  const auto& same = h.identity->publicAddresses().at(IPFamily::v4);
  EXPECT_EQ(same.place, ch);
  EXPECT_EQ(same.source, "two");
  // Another address shows without a place; a late place of the old one is dropped.
  h.identity->refresh(true);
  h.asked[4]->done(Harness::ok("198.51.100.9", "three"));
  h.places[1].second(GeoPlace{});
  EXPECT_EQ(h.identity->publicAddresses().at(IPFamily::v4).place, std::nullopt);
  h.places[2].second(ch);
  EXPECT_EQ(h.identity->publicAddresses().at(IPFamily::v4).place, ch);
  // A refresh without force asks only the places still missing.
  h.identity->refresh(true);
  h.asked[6]->done(Harness::ok("192.0.2.50"));
  const auto before = h.places.size();
  h.identity->refresh(false);
  EXPECT_EQ(h.places.size(), before + 1);
  EXPECT_EQ(h.places.back().first, "192.0.2.50");
}

TEST(NetworkIdentity, FailuresShowOnlyWhenNoFamilyIsLeft) {
  Harness h;
  h.identity->refresh(true);
  h.asked[0]->done(Harness::ok("203.0.113.7"));
  h.asked[1]->done(PublicIpUnavailable{});
  EXPECT_EQ(h.identity->publicAddresses().size(), 1u);
  EXPECT_EQ(h.identity->exitFamily(), IPFamily::v4);
  EXPECT_EQ(h.identity->lookupProblem(), std::nullopt);
  h.identity->refresh(true);
  h.asked[2]->done(PublicIpUnavailable{});
  h.asked[3]->done(PublicIpUnavailable{});
  EXPECT_TRUE(h.identity->publicAddresses().empty());
  EXPECT_EQ(h.identity->exitFamily(), std::nullopt);
  EXPECT_EQ(h.identity->lookupProblem(), "Public address unavailable: no DNS, STUN or HTTPS source answered");
  // With no source to ask, the problem says so instead of blaming sources that were never asked.
  h.identity->refresh(true);
  h.asked[4]->done(PublicIpUnavailable{.no_source = true});
  h.asked[5]->done(PublicIpUnavailable{.no_source = true});
  EXPECT_EQ(h.identity->lookupProblem(), "Public address unavailable: no DNS, STUN or HTTPS source is set");
  h.identity->refresh(true);
  h.asked[7]->done(Harness::ok("2001:db8::1"));
  EXPECT_EQ(h.identity->exitFamily(), IPFamily::v6);
  EXPECT_EQ(h.identity->lookupProblem(), std::nullopt);
}

TEST(NetworkIdentity, SwitchingTheLookupOffDropsLateAnswersAndTheSettlingRound) {
  Harness h;
  h.identity->start();
  h.changes->change();
  auto v4 = h.asked[0];
  h.lookup = false;
  h.identity->refresh(true);
  EXPECT_TRUE(v4->cancelled);
  v4->done(Harness::ok("203.0.113.7"));  // a source that did not stop in time
  EXPECT_TRUE(h.identity->publicAddresses().empty());
  EXPECT_EQ(h.identity->lookupProblem(), std::nullopt);
  EXPECT_EQ(h.fireTimers(), 0);  // the settling refresh was cancelled
  EXPECT_EQ(h.asked.size(), 2u);  // and no generation asked anything
  EXPECT_EQ(h.identity->localIP(), "192.168.1.20");  // the local address still shows
}

TEST(NetworkIdentity, StopEndsTheWatchAndTheSettlingRoundButKeepsWhatIsShown) {
  Harness h;
  h.identity->start();
  h.changes->change();
  h.asked[0]->done(Harness::ok("203.0.113.7"));
  h.identity->stop();
  EXPECT_FALSE(h.changes->watching());
  EXPECT_EQ(h.fireTimers(), 0);
  EXPECT_EQ(h.identity->publicAddresses().size(), 1u);
  h.identity->start();
  EXPECT_EQ(h.changes->watches, 2);
  EXPECT_EQ(h.identity->generation(), 1u);
}

TEST(NetworkIdentity, TunnelByNameOrLinkKind) {
  Harness h;
  h.primary = {"corp0", "10.8.0.2", "wireguard"};
  h.identity->refresh(false);
  EXPECT_TRUE(h.identity->tunnel());
  h.primary = {"utun4", "10.8.0.2", std::nullopt};
  h.identity->refresh(false);
  EXPECT_TRUE(h.identity->tunnel());
  h.primary = {};
  h.identity->refresh(false);
  EXPECT_FALSE(h.identity->tunnel());
  EXPECT_EQ(h.identity->interface(), std::nullopt);
}

TEST(NetworkIdentity, FlagsOnlyForTwoLetters) {
  EXPECT_EQ(NetworkIdentity::flag("ch"), "\U0001F1E8\U0001F1ED");
  for (const std::optional<std::string>& code :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("CHE"),
        std::optional<std::string>("C"), std::optional<std::string>("1?")}) {
    EXPECT_EQ(NetworkIdentity::flag(code), "\U0001F310") << code.value_or("(none)");
  }
}

TEST(NetlinkNetworkChanges, ReportsOnlyWhenTheSnapshotChanges) {
  std::string state = "a";
  NetlinkNetworkChanges changes([&] { return state; });
  int calls = 0;
  auto stop = changes.watch([&] { ++calls; });
  const QDeadlineTimer deadline(5s);
  while (calls == 0 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(calls, 1);  // the first snapshot ever counts
  changes.check();
  EXPECT_EQ(calls, 1);
  state = "b";
  changes.check();
  EXPECT_EQ(calls, 2);
  stop();
  // A new watch on an unchanged network reports nothing.
  auto again = changes.watch([&] { ++calls; });
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(calls, 2);
  again();
}


// The ip tool of iproute2, or none.
std::optional<std::string> ip_tool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

// As root, in a network namespace of its own holding both ends of a veth pair (no link out):
// the primary interface and its address come from the default route, and a second address is a
// change. The namespace belongs to one thread only, so the rest of the tests keep theirs.
TEST(NetworkIdentitySystem, PrimaryAddressAndChangesInAPrivateNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace and a veth pair";
  const auto ip = ip_tool();
  if (!ip) GTEST_SKIP() << "no ip tool (iproute2) to make the veth pair";
  std::string skipped;
  std::optional<PrimaryAddress> before_route;
  std::optional<PrimaryAddress> primary;
  int first_reports = -1;
  int after_address = -1;
  std::thread inside([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = std::string("cannot make a network namespace: ") + std::strerror(errno);
      return;
    }
    auto run = [&](const std::string& args) { return std::system((*ip + " " + args + " 2>/dev/null").c_str()) == 0; };
    if (!run("link add d0 type veth peer name d1")) {
      skipped = "cannot make a veth pair in the new namespace";
      return;
    }
    run("link set lo up");
    run("link set d1 up");
    run("link set d0 up");
    before_route = read_primary_address();
    if (!run("addr add 10.9.9.9/24 dev d0") || !run("route add default via 10.9.9.1 dev d0")) {
      skipped = "cannot give d0 its address and default route";
      return;
    }
    primary = read_primary_address();
    // The kernel's events on this thread's own loop (made first: it brings the thread's event
    // dispatcher, which the socket's notifier needs).
    QEventLoop loop;
    NetlinkNetworkChanges changes;
    int reports = 0;
    auto stop = changes.watch([&] { ++reports; });
    auto spin_until = [&](int n) {
      const QDeadlineTimer deadline(20s);
      while (reports < n && !deadline.hasExpired()) {
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
      }
    };
    spin_until(1);
    first_reports = reports;
    run("addr add 10.9.9.10/24 dev d0");
    spin_until(2);
    after_address = reports;
    stop();
  });
  inside.join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  ASSERT_TRUE(before_route.has_value());
  EXPECT_EQ(*before_route, PrimaryAddress{});  // no default route: nothing
  ASSERT_TRUE(primary.has_value());
  EXPECT_EQ(primary->interface, "d0");
  EXPECT_EQ(primary->local_ip, "10.9.9.9");
  EXPECT_EQ(primary->link_kind, "veth");
  EXPECT_EQ(first_reports, 1);
  EXPECT_EQ(after_address, 2);
}

}  // namespace
}  // namespace ondara::core::network_identity_test
