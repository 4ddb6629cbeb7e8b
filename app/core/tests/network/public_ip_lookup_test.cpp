// The public-address lookup against stubs on 127.0.0.1 that each test starts: the race inside a
// tier, the move to the next tier, HTTPS with an injected authority, cancellation, and the
// sources as read from settings (none built into any build with tests).
#include "ondara/core/network/public_ip_lookup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QUdpSocket>

#include "ondara/core/network/public_ip_stubs.hpp"
#include "ondara/core/shell/preference_store.hpp"

// A namespace of its own: the core's tests share unity files.
namespace ondara::core::public_ip_lookup_test {
namespace {

using namespace std::chrono_literals;

// Runs the event loop until `done` holds; false after `bound` (a guard, not a measure).
template <class Pred>
bool spin_until(Pred done, std::chrono::milliseconds bound = 20s) {
  const QDeadlineTimer deadline(bound);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// Runs the loop for `period` whatever happens: for what must not happen meanwhile.
void spin_for(std::chrono::milliseconds period) {
  spin_until([] { return false; }, period);
}

std::optional<PublicIpResult> ask(const PublicIpLookup& lookup, IPFamily family, std::vector<PublicIpTier> tiers) {
  std::optional<PublicIpResult> result;
  lookup.ask(family, std::move(tiers), [&](PublicIpResult r) { result = std::move(r); });
  EXPECT_TRUE(spin_until([&] { return result.has_value(); })) << "no completion";
  return result;
}

std::string text(const std::optional<PublicIpResult>& r) {
  if (!r) return "(none)";
  if (const auto* a = std::get_if<PublicIpAnswer>(&*r)) return a->ip + " via " + a->source;
  return std::string(std::get<PublicIpUnavailable>(*r).text());
}

model::DnsSourceSpec dns_spec(const std::string& name, quint16 port, bool txt = true) {
  return {name, "myip.stub.test", txt, model::dns_message::kClassIN, "127.0.0.1", "::1", port};
}

// A UDP port nobody listens on: a datagram sent there draws an ICMP refusal.
quint16 closed_port() {
  QUdpSocket s;
  s.bind(QHostAddress::LocalHost, 0);
  return s.localPort();
}

TEST(PublicIpLookupRace, FirstAnswerWinsWithoutWaitingForTheOthers) {
  DnsStub answering, silent;
  silent.mode = DnsStub::Mode::silent;
  StunStub stun;
  PublicIpLookup lookup;
  // The silent resolver and the long timeout would hold the answer back for a minute.
  const auto result = ask(lookup, IPFamily::v4,
                          {{{lookup.dns(dns_spec("quiet", silent.port())), lookup.dns(dns_spec("stub-dns", answering.port()))}, 60s},
                           {{lookup.stun({"stub-stun", "127.0.0.1", stun.port()})}, 60s}});
  EXPECT_EQ(text(result), "127.0.0.1 via stub-dns");
  EXPECT_TRUE(spin_until([&] { return silent.queries == 1; }));  // asked at the same time
  EXPECT_EQ(stun.queries, 0);    // the next tier never started
}

TEST(PublicIpLookupRace, ATierWhoseSourcesAllFailEndsAtOnce) {
  DnsStub wrong_id, failing, not_an_address;
  wrong_id.mode = DnsStub::Mode::wrong_id;
  failing.mode = DnsStub::Mode::server_failure;
  not_an_address.txt = "hello";
  StunStub stun;
  PublicIpLookup::Options options;
  options.udp_limit = 60s;  // the refusal must end its exchange, not the time limit
  PublicIpLookup lookup(std::move(options));
  // A refused datagram, a reply to another query, an error code and a TXT that is no address: the
  // STUN tier starts without waiting out the DNS tier's minute.
  const auto result =
      ask(lookup, IPFamily::v4,
          {{{lookup.dns(dns_spec("refused", closed_port())), lookup.dns(dns_spec("wrong id", wrong_id.port())),
             lookup.dns(dns_spec("failure", failing.port())), lookup.dns(dns_spec("text", not_an_address.port()))},
            60s},
           {{lookup.stun({"stub-stun", "127.0.0.1", stun.port()})}, 60s}});
  EXPECT_EQ(text(result), "127.0.0.1 via stub-stun");
  EXPECT_EQ(wrong_id.queries + failing.queries + not_an_address.queries, 3);
}

TEST(PublicIpLookupRace, AHangingTierEndsAtItsTimeout) {
  DnsStub silent;
  silent.mode = DnsStub::Mode::silent;
  StunStub stun;
  PublicIpLookup lookup;
  const auto result = ask(lookup, IPFamily::v4,
                          {{{lookup.dns(dns_spec("quiet", silent.port()))}, 100ms},
                           {{lookup.stun({"stub-stun", "127.0.0.1", stun.port()})}, 60s}});
  EXPECT_EQ(text(result), "127.0.0.1 via stub-stun");
  EXPECT_TRUE(spin_until([&] { return silent.queries == 1; }));
}

TEST(PublicIpLookupRace, NothingAnswersOrNothingToAsk) {
  DnsStub dns;
  dns.mode = DnsStub::Mode::wrong_id;
  StunStub stun;
  stun.mode = StunStub::Mode::wrong_transaction;
  PublicIpLookup lookup;
  EXPECT_EQ(text(ask(lookup, IPFamily::v4,
                     {{{lookup.dns(dns_spec("d", dns.port()))}, 60s},
                      {{lookup.stun({"s", "127.0.0.1", stun.port()})}, 60s},
                      {{}, 60s}})),
            "no DNS, STUN or HTTPS source answered");
  EXPECT_EQ(stun.queries, 1);
  // No tiers, and tiers without sources, end at once instead of waiting out their timeouts, and
  // say that there was nothing to ask.
  EXPECT_EQ(text(ask(lookup, IPFamily::v4, {})), "no DNS, STUN or HTTPS source is set");
  EXPECT_EQ(text(ask(lookup, IPFamily::v6, {{{}, 1h}, {{}, 1h}})), "no DNS, STUN or HTTPS source is set");
}

TEST(PublicIpLookupRace, RecordsOfTheWrongFamily) {
  DnsStub dns;
  PublicIpLookup lookup;
  // The stub's TXT holds the IPv4 address it sees: no answer for IPv6.
  EXPECT_EQ(text(ask(lookup, IPFamily::v6, {{{lookup.dns(dns_spec("d", dns.port()))}, 60s}})),
            "no DNS, STUN or HTTPS source answered");
  // An A source asks A records in v4.
  EXPECT_EQ(text(ask(lookup, IPFamily::v4, {{{lookup.dns(dns_spec("a", dns.port(), false))}, 60s}})), "127.0.0.1 via a");
}

TEST(PublicIpLookupRace, IPv6OverLoopback) {
  DnsStub dns(QStringLiteral("::1"));
  StunStub stun(QStringLiteral("::1"));
  if (dns.port() == 0 || stun.port() == 0) GTEST_SKIP() << "no IPv6 loopback here";
  PublicIpLookup lookup;
  EXPECT_EQ(text(ask(lookup, IPFamily::v6, {{{lookup.dns(dns_spec("aaaa", dns.port(), false))}, 60s}})),
            "::1 via aaaa");
  EXPECT_EQ(text(ask(lookup, IPFamily::v6, {{{lookup.stun({"stun6", "::1", stun.port()})}, 60s}})),
            "::1 via stun6");
}

TEST(PublicIpLookupRace, CancelStopsTheRunAndStartsNoFurtherTier) {
  DnsStub silent;
  silent.mode = DnsStub::Mode::silent;
  StunStub stun;
  PublicIpLookup lookup;
  bool completed = false;
  const auto tiers = [&](std::chrono::milliseconds dns_timeout) {
    return std::vector<PublicIpTier>{{{lookup.dns(dns_spec("quiet", silent.port()))}, dns_timeout},
                                     {{lookup.stun({"stub-stun", "127.0.0.1", stun.port()})}, 60s}};
  };
  // Cancelled before it began: nothing is asked, not even after the first tier's timeout.
  auto early = lookup.ask(IPFamily::v4, tiers(100ms), [&](const PublicIpResult&) { completed = true; });
  early.cancel();
  spin_for(400ms);
  EXPECT_EQ(silent.queries, 0);
  EXPECT_EQ(stun.queries, 0);
  // Cancelled while a source is waiting for its reply.
  auto running = lookup.ask(IPFamily::v4, tiers(60s), [&](const PublicIpResult&) { completed = true; });
  ASSERT_TRUE(spin_until([&] { return silent.queries == 1; }));
  running.cancel();
  running.cancel();
  spin_for(200ms);
  EXPECT_FALSE(completed);
  EXPECT_EQ(stun.queries, 0);
}

TEST(PublicIpLookupRace, HostNamesGoThroughTheResolver) {
  StunStub stun;
  PublicIpLookup::Options options;
  std::vector<std::string> asked;
  options.resolver = [&](const QString& host, IPFamily, std::function<void(std::optional<std::string>)> done) {
    asked.push_back(host.toStdString());
    done(host == QStringLiteral("stun.stub.test") ? std::optional<std::string>("127.0.0.1") : std::nullopt);
    return Cancel([] {});
  };
  PublicIpLookup lookup(std::move(options));
  EXPECT_EQ(text(ask(lookup, IPFamily::v4,
                     {{{lookup.stun({"unknown", "nowhere.stub.test", stun.port()}),
                        lookup.stun({"named", "stun.stub.test", stun.port()})},
                       60s}})),
            "127.0.0.1 via named");
  EXPECT_EQ(asked, (std::vector<std::string>{"nowhere.stub.test", "stun.stub.test"}));
}

class PublicIpLookupHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!stub.ok()) GTEST_SKIP() << stub.error().toStdString();
  }
  PublicIpLookup trusting() const {
    PublicIpLookup::Options options;
    options.ca_certificates = stub.certificate();
    return PublicIpLookup(std::move(options));
  }
  model::HttpsSourceSpec spec(const std::string& name = "stub-https") const {
    return {name, "127.0.0.1:" + std::to_string(stub.port()) + "/ip", std::nullopt};
  }
  HttpsStub stub;
};

TEST_F(PublicIpLookupHttps, TrimmedBodyIsTheAnswer) {
  stub.body = [](const QString&) { return std::optional<QByteArray>("  203.0.113.7\n"); };
  const auto lookup = trusting();
  EXPECT_EQ(text(ask(lookup, IPFamily::v4, {{{lookup.https(spec())}, 60s}})), "203.0.113.7 via stub-https");
  auto v6 = spec();
  v6.v6 = v6.v4;
  EXPECT_EQ(text(ask(lookup, IPFamily::v6, {{{lookup.https(v6)}, 60s}})), "no DNS, STUN or HTTPS source answered");
  stub.body = {};
  EXPECT_EQ(text(ask(lookup, IPFamily::v4, {{{lookup.https(spec())}, 60s}})), "127.0.0.1 via stub-https");
}

TEST_F(PublicIpLookupHttps, FailuresCountAsFailed) {
  const auto lookup = trusting();
  // A body past 4,096 bytes, even one that starts with an address.
  stub.body = [](const QString&) { return std::optional<QByteArray>("127.0.0.1" + QByteArray(5 * 1024, ' ')); };
  EXPECT_EQ(text(ask(lookup, IPFamily::v4, {{{lookup.https(spec())}, 60s}})), "no DNS, STUN or HTTPS source answered");
  // Invalid UTF-8 around an address.
  stub.body = [](const QString&) { return std::optional<QByteArray>("127.0.0.1\xff"); };
  EXPECT_EQ(text(ask(lookup, IPFamily::v4, {{{lookup.https(spec())}, 60s}})), "no DNS, STUN or HTTPS source answered");
  // A certificate nobody vouches for: the system's authorities do not know the stub's.
  stub.body = {};
  PublicIpLookup system_trust;
  EXPECT_EQ(text(ask(system_trust, IPFamily::v4, {{{system_trust.https(spec())}, 60s}})),
            "no DNS, STUN or HTTPS source answered");
  // No URL for the family, and a URL that is none.
  EXPECT_EQ(text(ask(lookup, IPFamily::v6, {{{lookup.https(spec())}, 60s}})), "no DNS, STUN or HTTPS source answered");
  EXPECT_EQ(text(ask(lookup, IPFamily::v4, {{{lookup.https({"bad", "127.0.0.1:99999/", std::nullopt})}, 60s}})),
            "no DNS, STUN or HTTPS source answered");
}

TEST_F(PublicIpLookupHttps, CancellingLeavesAHangingServer) {
  stub.body = [](const QString&) { return std::optional<QByteArray>(); };
  const auto lookup = trusting();
  bool completed = false;
  auto handle = lookup.ask(IPFamily::v4, {{{lookup.https(spec())}, 60s}},
                           [&](const PublicIpResult&) { completed = true; });
  ASSERT_TRUE(spin_until([&] { return stub.requests == 1; }));
  EXPECT_EQ(stub.closed, 0);
  handle.cancel();
  ASSERT_TRUE(spin_until([&] { return stub.closed == 1; }));  // the request was aborted
  EXPECT_FALSE(completed);
}

TEST_F(PublicIpLookupHttps, TheRunOutlivesTheLookupObject) {
  PublicIpLookup::Options options;
  options.ca_certificates = stub.certificate();
  auto lookup = std::make_unique<PublicIpLookup>(std::move(options));
  std::optional<PublicIpResult> result;
  lookup->ask(IPFamily::v4, {{{lookup->https(spec())}, 60s}}, [&](PublicIpResult r) { result = std::move(r); });
  lookup.reset();
  ASSERT_TRUE(spin_until([&] { return result.has_value(); }));
  EXPECT_EQ(text(result), "127.0.0.1 via stub-https");
  spin_for(50ms);  // the network manager goes after the run's last reply signal
}

// The shared preferences of a test: an INI file in a temporary folder.
class PublicIpSettings : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    std::ofstream(path().toStdString()) << text;
  }
  QString path() const { return dir_.filePath(QStringLiteral("Ondara.conf")); }
  QTemporaryDir dir_;
};

TEST_F(PublicIpSettings, NoSettingsMeansNothingToAskAndAnAnswerAtOnce) {
  MemoryPreferenceStore store;
  PublicIpLookup lookup;
  const auto tiers = lookup.standard(store);
  ASSERT_EQ(tiers.size(), 3u);
  for (const auto& t : tiers) EXPECT_TRUE(t.sources.empty());
  EXPECT_EQ(tiers[2].timeout, 8s);
  EXPECT_EQ(text(ask(lookup, IPFamily::v4, tiers)), "no DNS, STUN or HTTPS source is set");
}

// Read only, never asked: these hosts are not on this machine.
TEST_F(PublicIpSettings, HostsOfAnyMachineAreRead) {
  write("[publicAddress]\n"
        "dns\\size=1\ndns\\1\\name=outside\ndns\\1\\query=myip.example\ndns\\1\\v4=192.0.2.53\n"
        "stun\\size=2\nstun\\1\\name=named\nstun\\1\\host=stun.example.net\nstun\\1\\port=19302\n"
        "stun\\2\\name=bad\nstun\\2\\host=stun.example.net/x\n"
        "https\\size=1\nhttps\\1\\name=echo\nhttps\\1\\v4=echo.example.net/ip\nhttps\\1\\v6=[2001:db8::1]:8443/\n");
  SettingsFileStore store(path());
  const auto sources = PublicIpLookup::read_settings(store);
  ASSERT_EQ(sources.dns.size(), 1u);
  EXPECT_EQ(sources.dns[0].v4, "192.0.2.53");
  ASSERT_EQ(sources.stun.size(), 1u);
  EXPECT_EQ(sources.stun[0], (model::StunSourceSpec{"named", "stun.example.net", 19302}));
  ASSERT_EQ(sources.https.size(), 1u);
  EXPECT_EQ(sources.https[0].v6, "[2001:db8::1]:8443/");
  EXPECT_EQ(sources.refused,
            (std::vector<std::string>{"source \"bad\": stun.example.net/x is not a host name or address"}));
}

TEST_F(PublicIpSettings, RefusedSourcesAreLeftOutAndTheRestAsked) {
  DnsStub dns;
  write("[publicAddress]\n"
        "dns\\size=4\n"
        "dns\\1\\name=by name\ndns\\1\\query=myip.test\ndns\\1\\v4=localhost\n"
        "dns\\2\\name=stub-dns\ndns\\2\\query=myip.stub.test\ndns\\2\\v4=127.0.0.1\ndns\\2\\port=" +
        std::to_string(dns.port()) +
        "\n"
        "dns\\3\\name=long\ndns\\3\\query=" + std::string(64, 'a') + ".test\ndns\\3\\v4=127.0.0.1\n"
        "dns\\4\\name=list\ndns\\4\\query=a, b\ndns\\4\\v4=127.0.0.1\n"
        "stun\\size=1\nstun\\1\\name=spaced\nstun\\1\\host=local host\n"
        "https\\size=1\nhttps\\1\\name=plain\nhttps\\1\\v4=http://127.0.0.1/ip\n");
  SettingsFileStore store(path());
  const auto sources = PublicIpLookup::read_settings(store);
  ASSERT_EQ(sources.dns.size(), 1u);
  EXPECT_EQ(sources.dns[0].name, "stub-dns");
  EXPECT_TRUE(sources.stun.empty());
  EXPECT_TRUE(sources.https.empty());
  EXPECT_EQ(sources.refused.size(), 5u);
  PublicIpLookup lookup;
  EXPECT_EQ(text(ask(lookup, IPFamily::v4, lookup.standard(store))), "127.0.0.1 via stub-dns");
}

TEST_F(PublicIpSettings, DamagedListsAreLeftOut) {
  MemoryPreferenceStore store;
  store.values[QStringLiteral("publicAddress/dns/size")] = QStringLiteral("many");
  store.values[QStringLiteral("publicAddress/stun/size")] = 1000;
  for (int i = 1; i <= 1000; ++i) {
    const QString at = QStringLiteral("publicAddress/stun/%1/").arg(i);
    store.values[at + QStringLiteral("name")] = QStringLiteral("s%1").arg(i);
    store.values[at + QStringLiteral("host")] = QStringLiteral("127.0.0.1");
  }
  const auto sources = PublicIpLookup::read_settings(store);
  EXPECT_TRUE(sources.dns.empty());
  EXPECT_EQ(sources.stun.size(), 32u);
  EXPECT_EQ(sources.refused,
            (std::vector<std::string>{"\"dns\" has no readable size",
                                      "\"stun\" lists more than 32 sources; the rest are left out"}));
}

// The app these tests build (the test kit's) has no built-in source: with empty settings it asks
// nobody. Only the package preset compiles the outside services in, and it builds no tests;
// CMake refuses the two together.
TEST(PublicIpDefaults, BuildsWithTestsHaveNoBuiltInSource) {
  EXPECT_FALSE(PublicIpLookup::kShippedDefaults);
  EXPECT_TRUE(PublicIpLookup::shipped_defaults().empty());
  MemoryPreferenceStore empty;
  PublicIpLookup lookup;
  for (const auto& tier : lookup.standard(empty)) EXPECT_TRUE(tier.sources.empty());

  const std::filesystem::path root = ONDARA_SOURCE_DIR;
  QFile presets(QString::fromStdString((root / "CMakePresets.json").string()));
  ASSERT_TRUE(presets.open(QIODevice::ReadOnly));
  const auto doc = QJsonDocument::fromJson(presets.readAll());
  std::vector<std::string> with_defaults;
  for (const auto& p : doc.object().value(QStringLiteral("configurePresets")).toArray()) {
    const auto vars = p.toObject().value(QStringLiteral("cacheVariables")).toObject();
    if (vars.value(QStringLiteral("ONDARA_PUBLIC_LOOKUP_DEFAULTS")).toString() != QStringLiteral("ON")) continue;
    with_defaults.push_back(p.toObject().value(QStringLiteral("name")).toString().toStdString());
    EXPECT_EQ(vars.value(QStringLiteral("ONDARA_BUILD_TESTS")).toString(), QStringLiteral("OFF"));
  }
  EXPECT_EQ(with_defaults, std::vector<std::string>{"package"});
  // Neither the scripts that build with tests nor CI turn them on by hand.
  std::vector<std::filesystem::path> files;
  for (const char* dir : {"scripts", ".ci", ".github"}) {
    if (!std::filesystem::exists(root / dir)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root / dir)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
  }
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(content.find("ONDARA_PUBLIC_LOOKUP_DEFAULTS"), std::string::npos) << f;
  }
}

}  // namespace
}  // namespace ondara::core::public_ip_lookup_test
