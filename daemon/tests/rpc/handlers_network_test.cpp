// Geo rows, host traffic, network detail and new-network alerts through the dispatcher, over a
// fixture pack and a real store.

#include <string>
#include <vector>

#include "../geo/fixture_pack.hpp"
#include "handlers_support.hpp"
#include "storage/settings.hpp"

namespace ondac::daemon::rpc::test {
namespace {

// Sends JSON-RPC requests for geo lookup, host traffic, network detail and new-network alerts
// through the dispatcher and compares the JSON that comes back. A test begins with the base
// fixture's services plus a fixture geo pack, and connects again when the caller kind or the
// services must change. Around the dispatcher, state() seeds or reads the daemon's live state,
// while store() seeds, reads or closes the storage. Closing the store comes after the checks that
// need it, and then shows which requests still reach storage and which are answered before it.
class NetworkHandlerTest : public HandlerTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first: use_geo copies what services_ points to.
    HandlerTest::SetUp();
    use_geo(daemon::geo::test::fixture_geo(daemon::geo::test::standard_fixture()));
  }

  // Replaces the geo service (null: no pack) and reconnects as `kind`.
  void use_geo(std::shared_ptr<daemon::geo::PackedGeo> pack, CallerKind kind = CallerKind::App) {
    // The change goes into a copy that then replaces services_, so a holder of the old pointer
    // keeps the old set. The reconnect follows the swap, so the new connection is made when the
    // new services are in place.
    auto copy = std::make_shared<Services>(*services_);
    if (pack) {
      // The lambda owns a share of the pack, which keeps the returned reference valid for as long
      // as the services hold the callable.
      copy->geo = [pack]() -> const daemon::geo::GeoLookup& { return *pack; };
    } else {
      // An empty callable stands for "no pack"; there is no empty pack to ask.
      copy->geo = {};
    }
    services_ = copy;
    connect(kind);
  }

  storage::Storage& store() { return *services_->storage; }
  // Gives nullopt both for a key that is not set and for a failed read, but a failed read also
  // fails the test.
  std::optional<std::string> setting(std::string_view key) {
    auto r = storage::Storage::wait(store().setting(std::string(key)));
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
  }
  // Whole seconds since the Unix epoch.
  static std::uint64_t now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  }
};

// Compares the raw line, not parsed JSON, so the key order and the explicit nulls are checked too.
// A repeated address gets its row twice, and the mapped address keeps its upper-case spelling
// while its scope follows the embedded 10.0.0.1.
TEST_F(NetworkHandlerTest, LookupGeoAnswersInRequestOrderWithEveryKey) {
  const std::string line =
      write_response(call(request("LookupGeo", R"({"ips":["8.8.8.8","10.0.0.1","::1","::FFFF:10.0.0.1","8.8.8.8"]})")));
  EXPECT_EQ(line,
            R"({"jsonrpc":"2.0","result":[)"
            R"({"asn":15169,"cdn":true,"country":"US","ip":"8.8.8.8","org":"Google LLC","scope":"public"},)"
            R"({"asn":null,"cdn":false,"country":null,"ip":"10.0.0.1","org":null,"scope":"local"},)"
            R"({"asn":null,"cdn":false,"country":null,"ip":"::1","org":null,"scope":"local"},)"
            R"({"asn":null,"cdn":false,"country":null,"ip":"::FFFF:10.0.0.1","org":null,"scope":"local"},)"
            R"({"asn":15169,"cdn":true,"country":"US","ip":"8.8.8.8","org":"Google LLC","scope":"public"}],"id":1})");
  EXPECT_EQ(result(request("LookupGeo", R"({"ips":[]})")), Json::array());
}

TEST_F(NetworkHandlerTest, LookupGeoRefusesABadListOrNamesTheEntryThatIsNoAddress) {
  // Builds 513 entries, one more than the list may hold; the first entry gets no comma before it.
  std::string many = "[";
  for (int i = 0; i < 513; ++i) many += std::string(i ? "," : "") + "\"8.8.8.8\"";
  many += "]";
  // Too long, not a list, missing, null, and parameters that are themselves an array: these share
  // one message about the list as a whole.
  for (const std::string& p : {"{\"ips\":" + many + "}", std::string(R"({"ips":"8.8.8.8"})"), std::string(R"({})"),
                               std::string(R"({"ips":null})"), std::string(R"([1])")}) {
    const Json e = error(request("LookupGeo", p));
    EXPECT_EQ(e["code"], -32602) << p;
    EXPECT_EQ(e["message"], "'ips' must list at most 512 IP addresses") << p;
  }
  struct Case {
    std::string params;
    std::string message;
  };
  const std::string long_name(100, 'x');
  const Case cases[] = {
      {R"({"ips":[42]})", "'ips'[0] is not an IP address: 42"},
      {R"({"ips":["8.8.8.8","1.2.3"]})", R"('ips'[1] is not an IP address: "1.2.3")"},
      {R"({"ips":["fe80::1%eth0"]})", R"('ips'[0] is not an IP address: "fe80::1%eth0")"},
      {R"({"ips":["::1","01.2.3.4","1.2.3"]})", R"('ips'[1] is not an IP address: "01.2.3.4")"},
      {R"({"ips":["8.8.8.8\u0000x"]})", R"('ips'[0] is not an IP address: "8.8.8.8\u0000x")"},
      {R"({"ips":["::ffff:01.2.3.4"]})", R"('ips'[0] is not an IP address: "::ffff:01.2.3.4")"},
      {R"({"ips":[" 8.8.8.8"]})", R"('ips'[0] is not an IP address: " 8.8.8.8")"},
      {R"({"ips":[null]})", "'ips'[0] is not an IP address: null"},
      // A long entry is cut, never inside a character.
      {R"({"ips":[")" + std::string(62, 'x') + "\u00e9" + long_name + R"("]})",
       "'ips'[0] is not an IP address: \"" + std::string(62, 'x') + "\u2026"},
  };
  for (const auto& c : cases) {
    const Json e = error(request("LookupGeo", c.params));
    EXPECT_EQ(e["code"], -32602) << c.params;
    EXPECT_EQ(e["message"], c.message) << c.params;
  }
}

TEST_F(NetworkHandlerTest, WithoutAPackAddressesKeepTheirScopeAndNothingElse) {
  use_geo(nullptr);
  const Json r = result(request("LookupGeo", R"({"ips":["8.8.8.8","192.168.1.1"]})"));
  // The scope is worked out from the address itself, so it needs no pack. Unknown places are null,
  // but cdn is a plain false.
  EXPECT_EQ(r[0], Json::parse(R"({"asn":null,"cdn":false,"country":null,"ip":"8.8.8.8","org":null,"scope":"public"})"));
  EXPECT_EQ(r[1]["scope"], "local");
}

TEST_F(NetworkHandlerTest, HostTrafficRowsCarryThePlaceOfTheirAddress) {
  // Read once, so both stored times below derive from the same moment.
  const std::uint64_t t = now();
  // Dividing and multiplying by 300 rounds down to a multiple of 300 seconds: 1000 would become
  // 900. The "x" row is there because a stored remote need not be a valid address.
  ASSERT_TRUE(storage::Storage::wait(store().store_host_traffic(
                                         {{"curl", "8.8.8.8", 100, 50}, {"curl", "x", 1, 1}, {"ssh", "10.0.0.1", 5, 5}},
                                         t / 300 * 300))
                  .ok());
  // Eight days old: outside the seven days any request can reach.
  ASSERT_TRUE(storage::Storage::wait(store().store_host_traffic({{"old", "1.1.1.1", 9, 9}}, (t - 8 * 86'400) / 300 * 300))
                  .ok());

  // A since of 0 asks for the whole history, yet the answer is still held to the last seven days.
  const std::string line = write_response(call(request("GetHostTraffic", R"({"since":0})")));
  EXPECT_NE(line.find(R"({"asn":15169,"bytes_in":100,"bytes_out":50,"cdn":true,"country":"US","org":"Google LLC","process":"curl","remote_ip":"8.8.8.8","scope":"public"})"),
            std::string::npos)
      << line;
  const Json rows = Json::parse(line)["result"];
  // Two curl rows and one ssh row; the row from eight days ago is left out.
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) {
    EXPECT_NE(r["process"], "old");
    if (r["remote_ip"] == "x") {
      // What is not an address has no scope at all: null, neither "public" nor "local".
      EXPECT_EQ(r, Json::parse(R"({"asn":null,"bytes_in":1,"bytes_out":1,"cdn":false,"country":null,"org":null,"process":"curl","remote_ip":"x","scope":null})"));
    }
    if (r["remote_ip"] == "10.0.0.1") {
      EXPECT_EQ(r["scope"], "local");
    }
  }
  EXPECT_EQ(result(request("GetHostTraffic", R"({"process":"ssh"})")).size(), 1u);
  EXPECT_EQ(result(request("GetHostTraffic", R"({"limit":1})")).size(), 1u);

  // Ranges that end before the reachable week answer [] without asking the store.
  store().close();
  // The store is already closed here, so an empty list instead of an error proves it was not
  // asked.
  EXPECT_EQ(result(request("GetHostTraffic", R"({"until":1})")), Json::array());
  // The default range does need the store. This failure also shows that the close took effect,
  // which gives the check above its meaning.
  const Json e = error(request("GetHostTraffic", "{}"));
  EXPECT_EQ(e["code"], -32008);
  EXPECT_EQ(e["message"], "Storage operation failed");

  // Detail off: [] whatever the parameters, the store untouched.
  state().network_detail = false;
  // The same closed store would turn this into an error if the detail switch were looked at after
  // the read.
  EXPECT_EQ(result(request("GetHostTraffic", R"({"since":0,"process":"curl"})")), Json::array());
}

TEST_F(NetworkHandlerTest, NetworkDetailIsReadByAnyoneAndChangedByTheAppOrCli) {
  EXPECT_EQ(result(request("GetNetworkDetail")), Json::parse(R"({"network_interval":"auto","on":true})"));

  connect(CallerKind::Other);
  EXPECT_EQ(result(request("GetNetworkDetail"))["on"], true);
  Json e = error(request("SetNetworkDetail", R"({"on":false})"));
  EXPECT_EQ(e["code"], -32010);
  EXPECT_EQ(e["message"], "only Ondara's installed app or CLI may change network detail");
  // A refused caller must leave the live state as it was, besides getting the error.
  EXPECT_EQ(state().network_detail, true);

  connect(CallerKind::Cli);
  // Only 'on' is given, so the interval in the reply stays as it was; the next call does the
  // reverse and leaves 'on' false.
  EXPECT_EQ(result(request("SetNetworkDetail", R"({"on":false})")),
            Json::parse(R"({"network_interval":"auto","on":false})"));
  // The change is stored as text as well as applied to the state.
  EXPECT_EQ(setting(storage::settings::kNetworkDetail), "off");
  EXPECT_EQ(result(request("SetNetworkDetail", R"({"network_interval":15})")),
            Json::parse(R"({"network_interval":15,"on":false})"));
  EXPECT_EQ(setting(storage::settings::kNetworkInterval), "15");
  EXPECT_EQ(state().network_detail, false);
  EXPECT_EQ(state().network_interval, monitor::NetworkInterval::fixed(15));

  // Switching back on restarts the learning day.
  ASSERT_TRUE(storage::Storage::wait(store().set_setting("network_learning_since", "5")).ok());
  EXPECT_EQ(result(request("SetNetworkDetail", R"({"on":true,"network_interval":"auto"})")),
            Json::parse(R"({"network_interval":"auto","on":true})"));
  // The "5" was planted so that a restart has something to overwrite; any other value passes,
  // since the new one depends on the clock.
  EXPECT_NE(setting("network_learning_since"), "5");
}

TEST_F(NetworkHandlerTest, NetworkDetailRefusals) {
  struct Case {
    // Goes into process_secs, the step of which a fixed interval must be a multiple.
    std::uint64_t period;
    std::string params;
    std::string message;  // empty: accepted
  };
  const std::string at5 = "the network interval must be 'auto' or 5 to 60 seconds, a multiple of 5";
  const std::string at7 = "the network interval must be 'auto' or 5 to 60 seconds, a multiple of 7";
  // With a step of 7 the largest accepted value is 56, because 63 passes the limit of 60. A value
  // of 15.0 is refused although it is whole: the JSON number must be an integer. A bad 'on' next
  // to a valid interval refuses both, and null parameters count as giving neither.
  const std::vector<Case> cases{
      {5, R"({"network_interval":15})", ""},     {5, R"({"network_interval":12})", at5},
      {5, R"({"network_interval":65})", at5},    {5, R"({"network_interval":4})", at5},
      {5, R"({"network_interval":"auto"})", ""}, {5, R"({"network_interval":"Auto"})", at5},
      {5, R"({"network_interval":15.0})", at5},  {5, R"({"network_interval":-5})", at5},
      {7, R"({"network_interval":14})", ""},     {7, R"({"network_interval":56})", ""},
      {7, R"({"network_interval":15})", at7},    {7, R"({"network_interval":63})", at7},
      {5, R"({"on":null})", "'on' must be a boolean"},
      {5, R"({"on":"yes","network_interval":15})", "'on' must be a boolean"},
      {5, R"({})", "give 'on' (a boolean) or 'network_interval'"},
      {5, R"(null)", "give 'on' (a boolean) or 'network_interval'"},
  };
  for (const auto& c : cases) {
    state().process_secs = c.period;
    // Reset on each round, since an accepted case leaves its interval behind and the is_auto check
    // below would then mean nothing.
    state().network_interval = monitor::NetworkInterval::automatic();
    const Json r = reply(request("SetNetworkDetail", c.params));
    if (c.message.empty()) {
      EXPECT_TRUE(r.contains("result")) << c.params << r.dump();
    } else {
      EXPECT_EQ(r["error"]["code"], -32602) << c.params;
      EXPECT_EQ(r["error"]["message"], c.message) << c.params;
      EXPECT_TRUE(state().network_interval.is_auto()) << c.params;
    }
  }

  store().close();
  const Json e = error(request("SetNetworkDetail", R"({"on":false})"));
  EXPECT_EQ(e["code"], -32008);
  // Finding the text at position 0 tests the prefix only; the rest of the message comes from the
  // storage.
  EXPECT_EQ(e["message"].get<std::string>().rfind("storage error: ", 0), 0u) << e.dump();
  EXPECT_EQ(state().network_detail, true);  // store first, then the state
}

// The org is derived from the number, so 300 gives "Org 300" and the expected JSON can be written
// out by hand.
NewNetworkAlert alert(std::uint64_t at, std::string process, std::uint32_t asn) {
  return NewNetworkAlert{at, std::move(process), asn, "Org " + std::to_string(asn)};
}

TEST_F(NetworkHandlerTest, NewNetworksNewestFirstAndAcknowledged) {
  // The state holds the alerts oldest first; the listing turns them round, so at 30 comes first
  // and at 10 last.
  state().new_networks = {alert(10, "curl", 100), alert(20, "wget", 200), alert(30, "curl", 300)};
  const Json listed = result(request("GetNewNetworks"));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], Json::parse(R"({"asn":300,"at":30,"org":"Org 300","process":"curl"})"));
  EXPECT_EQ(listed[2]["at"], 10);

  connect(CallerKind::Other);
  EXPECT_EQ(result(request("GetNewNetworks")).size(), 3u);
  // The empty list is valid in itself, as the app's call below shows, so this refusal is due to
  // the caller kind alone.
  Json e = error(request("AckNewNetworks", R"({"alerts":[]})"));
  EXPECT_EQ(e["code"], -32010);
  EXPECT_EQ(e["message"], "only Ondara's installed app or CLI may acknowledge alerts");

  connect(CallerKind::App);
  // An acknowledgement answers with the alerts that remain, here still three.
  EXPECT_EQ(result(request("AckNewNetworks", R"({"alerts":[]})")).size(), 3u);
  // Another case of the name removes nothing; keys matching nothing are ignored.
  EXPECT_EQ(result(request("AckNewNetworks", R"({"alerts":[{"at":20,"process":"WGET","asn":200},[1,"x",2]]})")).size(), 3u);
  // The array form removes the same alert as the object form; other keys are ignored.
  const Json left = result(request("AckNewNetworks", R"({"alerts":[[20,"wget",200],{"at":10,"process":"curl","asn":100,"org":"?"}]})"));
  // The alert at 30 is also from curl and stays, so the process name alone does not match: time,
  // process and number must agree. The differing "org" did not prevent the removal at 10.
  EXPECT_EQ(left, Json::parse(R"([{"asn":300,"at":30,"org":"Org 300","process":"curl"}])"));
  EXPECT_EQ(state().new_networks.size(), 1u);
}

TEST_F(NetworkHandlerTest, MalformedAcknowledgementsChangeNothing) {
  state().new_networks = {alert(10, "curl", 100)};
  // In the third list a good entry comes before a bad one, and the good one must not be removed
  // either: the list is checked whole before anything is dropped. 4294967296 is one more than a
  // 32-bit number can hold. The array form needs exactly three items, so two and four are both
  // refused.
  const std::vector<std::string> params{
      R"({})",
      R"({"alerts":{"at":10,"process":"curl","asn":100}})",
      R"({"alerts":[{"at":10,"process":"curl","asn":100},{"at":-1,"process":"curl","asn":100}]})",
      R"({"alerts":[{"at":10.5,"process":"curl","asn":100}]})",
      R"({"alerts":[{"at":10,"process":"curl","asn":4294967296}]})",
      R"({"alerts":[{"at":10,"process":"curl"}]})",
      R"({"alerts":[{"at":10,"process":7,"asn":100}]})",
      R"({"alerts":[[10,"curl"]]})",
      R"({"alerts":[[10,"curl",100,1]]})",
      R"({"alerts":[null]})",
  };
  for (const auto& p : params) {
    const Json e = error(request("AckNewNetworks", p));
    EXPECT_EQ(e["code"], -32602) << p;
    EXPECT_EQ(e["message"], "'alerts' must be an array of { at, process, asn }") << p;
  }
  EXPECT_EQ(state().new_networks.size(), 1u);
  // The same key now removes the alert, so the earlier lists failed for their form and not for
  // want of a match.
  EXPECT_EQ(result(request("AckNewNetworks", R"({"alerts":[{"at":10,"process":"curl","asn":100}]})")), Json::array());
  // With no alert left, the status has none to report as the latest.
  EXPECT_TRUE(result(request("GetStatus"))["last_new_network"].is_null());
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
