/*
 * Produces the fixed answers and the event stream of one scripted diagnosis. The answers come from
 * the daemon's own record types where these are filled in here, and from literal JSON for the geo
 * and traffic data. The start and stop methods answer with an empty object, since the run itself
 * is delivered separately as notification lines. Target, router and resolver addresses recur
 * across both functions and have to be changed together.
 */
#include "ondara/testkit/diagnose_fixture.hpp"

#include "diagnose/diagnose.hpp"
#include "lib/ipv4.hpp"
#include "lib/json_sink.hpp"
#include "lib/push.hpp"

namespace ondara::testkit {
namespace {

// Dereferences the parse result without a check, so the text must be a valid IPv4 literal.
ondac::Ipv4Addr address(const char* text) { return *ondac::Ipv4Addr::parse(text); }

std::string without_line_feed(std::string line) {
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace

DiagnoseFixture diagnose_fixture() {
  using namespace ondac::diagnose;
  DiagnoseFixture f;
  f.target = "203.0.113.10";

  NetPaths paths;
  paths.tunnels = {
      Tunnel{"wg0", "Office VPN", {address("10.8.0.2")}, "full", {}},
      Tunnel{"tun1", std::nullopt, {address("10.20.0.5")}, "split", {"10.20.0.0/16", "172.16.0.0/12"}},
  };
  paths.default_interface = "wg0";
  f.results["GetNetworkPaths"] = ondac::to_json_text(paths);

  DnsComparison dns;
  dns.name = "example.com";
  dns.results = {
      DnsResult{address("10.8.0.1"), "Office VPN", "default", {}, "wg0", std::nullopt, true, "answered", 18.4, std::nullopt},
      DnsResult{address("10.20.0.1"), "tun1", "supplemental", {"corp.example", "lab.example"}, "tun1",
                std::nullopt, true, "answered", 24.0, std::nullopt},
      DnsResult{address("192.168.1.1"), "Home router", "unused", {}, "wlan0", address("192.168.1.1"), false, "no_answer",
                std::nullopt, "timed out after 2 s"},
      DnsResult{address("8.8.8.8"), "Google", "public", {}, "wg0", std::nullopt, true, "blocked", std::nullopt,
                std::nullopt},
      DnsResult{address("1.1.1.1"), "Cloudflare", "public", {}, "wg0", std::nullopt, true, "answered", 31.2,
                std::nullopt},
  };
  f.results["CompareDns"] = ondac::to_json_text(dns);

  f.results["LookupGeo"] =
      R"([{"ip":"192.168.1.1","scope":"local","cdn":false},)"
      R"({"ip":"81.2.69.160","scope":"public","country":"GB","asn":64500,"org":"Example Transit","cdn":false},)"
      R"({"ip":"203.0.113.10","scope":"public","country":"DE","asn":64501,"org":"Example Hosting","cdn":false}])";
  // Rows are not sorted by bytes: ssh moves more than Spotify but comes after it, and its address
  // is a local one.
  f.results["GetHostTraffic"] =
      R"([{"process":"firefox","remote_ip":"198.51.100.7","bytes_in":90000000,"bytes_out":2000000},)"
      R"({"process":"Spotify","remote_ip":"35.186.224.25","bytes_in":40000000,"bytes_out":900000},)"
      R"({"process":"ssh","remote_ip":"192.168.1.20","bytes_in":80000000,"bytes_out":900000},)"
      R"({"process":"curl","remote_ip":"185.199.108.153","bytes_in":2400000,"bytes_out":51000},)"
      R"({"process":"git","remote_ip":"140.82.112.3","bytes_in":1200000,"bytes_out":51000}])";
  f.results["StartDiagnose"] = "{}";
  f.results["StopDiagnose"] = "{}";
  f.hostNames = {{"192.168.1.1", "router.home.arpa"},
                 {"81.2.69.160", "ae1.edge.transit.example"},
                 {"198.51.100.7", "cdn.example.net"}};
  f.systemTargets = {{"Router", "192.168.1.1", std::nullopt}, {"DNS", "10.8.0.1", std::nullopt}};
  return f;
}

std::vector<std::string> diagnose_run_events(std::uint64_t run, std::uint8_t hops) {
  using namespace ondac::diagnose;
  std::vector<DiagnoseEvent> events;
  // Drops hops beyond the requested route length. With hops = 3, nine of the 15 hop events remain;
  // the pings and the final event are sent regardless.
  const auto hop = [&](HopEvent e) {
    if (e.ttl <= hops) events.push_back(std::move(e));
  };
  events.push_back(ResolvedEvent{run, "203.0.113.10", address("203.0.113.10"), "wg0"});
  const auto reply = [](const char* from, double ms) { return EchoReply{address(from), ms, 11, 0}; };
  const double router[] = {2.1, 3.4, 2.2};
  const double transit[] = {48.0, 50.5, 52.1};
  const double server[] = {51.2, 50.3, 53.0};
  // Probes form the outer loop, so events arrive in rounds over the whole route, not hop by hop.
  for (std::uint8_t probe = 0; probe < 3; ++probe) {
    hop(HopEvent{run, 1, probe, reply("192.168.1.1", router[probe])});
    hop(HopEvent{run, 2, probe, std::nullopt});
    // Only the first probe is answered, which makes this the rate-limited hop; hop 2 never
    // answers.
    hop(HopEvent{run, 3, probe, probe == 0 ? std::optional(reply("100.64.0.1", 9.0)) : std::nullopt});
    hop(HopEvent{run, 4, probe, reply("81.2.69.160", transit[probe])});
    hop(HopEvent{run, 5, probe, EchoReply{address("203.0.113.10"), server[probe], 0, 0}});
  }
  for (std::uint16_t seq = 1; seq <= 60; ++seq) {
    if (seq == 37) {
      events.push_back(PingEvent{run, seq, std::nullopt});
    } else {
      // Times vary between 49 and 55 ms, with 14 ms more at each multiple of 13. For seq 13, 91 %
      // 11 = 3 gives 49 + 1.8 + 14 = 64.8.
      events.push_back(PingEvent{run, seq, 49.0 + (seq * 7 % 11) * 0.6 + (seq % 13 == 0 ? 14.0 : 0.0)});
    }
  }
  events.push_back(DoneEvent{run, "finished", std::nullopt});
  std::vector<std::string> lines;
  for (const auto& e : events) lines.push_back(without_line_feed(ondac::notification_line(e)));
  return lines;
}

std::string method_not_found_error() { return R"({"code":-32601,"message":"Method not found"})"; }

}  // namespace ondara::testkit
