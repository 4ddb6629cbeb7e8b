/*
 * Pins the JSON text of the diagnose events and of the network path and DNS comparison records.
 * The event cases run through one table whose entries are held as the common DiagnoseEvent type,
 * so the kind's name must come from the value stored in it. The other tests build nested records
 * by position and compare the whole text. Everything is written by hand: no probe, route lookup or
 * DNS query runs. Absent optional values are expected as null, with their member still present.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "diagnose/diagnose.hpp"
#include "record_check.hpp"

namespace ondac::diagnose {
namespace {

using ondac::testing::expect_forms_agree;

// A text that parse refuses has no value, so value() throws and the test stops there instead of
// comparing a wrong address.
Ipv4Addr ip(const char* text) { return Ipv4Addr::parse(text).value(); }

struct EventCase {
  DiagnoseEvent event;
  const char* line;
};

TEST(DiagnoseEvents, EventNameComesFirstThenTheKindsMembers) {
  // Most kinds appear once with their optional value and once without it. The numbers sit at their
  // limits: 18446744073709551615 is 2^64 - 1, which a signed 64-bit run would print as -1 and a
  // double could not hold exactly, and 65535 is the largest 16-bit seq.
  const EventCase cases[] = {
      {ResolvedEvent{7, "example.org", ip("93.184.216.34"), "eth0"},
       R"({"event":"resolved","run":7,"target":"example.org","ip":"93.184.216.34",)"
       R"("interface":"eth0"})"},
      {ResolvedEvent{7, "10.0.0.1", ip("10.0.0.1"), std::nullopt},
       R"({"event":"resolved","run":7,"target":"10.0.0.1","ip":"10.0.0.1","interface":null})"},
      {HopEvent{1, 4, 2, std::nullopt},
       R"({"event":"hop","run":1,"ttl":4,"probe":2,"reply":null})"},
      {HopEvent{1, 255, 0, EchoReply{ip("192.168.1.1"), 0.5, 11, 0}},
       R"({"event":"hop","run":1,"ttl":255,"probe":0,)"
       R"("reply":{"from":"192.168.1.1","rtt_ms":0.5,"icmp_type":11,"icmp_code":0}})"},
      {PingEvent{18446744073709551615u, 59, 12.25},
       R"({"event":"ping","run":18446744073709551615,"seq":59,"rtt_ms":12.25})"},
      {PingEvent{3, 65535, std::nullopt}, R"({"event":"ping","run":3,"seq":65535,"rtt_ms":null})"},
      {DoneEvent{7, "finished", std::nullopt},
       R"({"event":"done","run":7,"reason":"finished","error":null})"},
      {DoneEvent{7, "failed", "nowhere.invalid has no IPv4 address"},
       R"({"event":"done","run":7,"reason":"failed","error":"nowhere.invalid has no IPv4 address"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expect_forms_agree(c.event), c.line);
  }
}

TEST(DiagnoseEvents, NonFiniteRoundTripIsNull) {
  // JSON has no infinity. The result is the same null as for a ping without a round trip, so a
  // reader cannot tell the two apart.
  const DiagnoseEvent ping = PingEvent{1, 0, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(expect_forms_agree(ping), R"({"event":"ping","run":1,"seq":0,"rtt_ms":null})");
}

TEST(NetPathRecords, GoldenLines) {
  NetPaths paths{{Tunnel{"wg0",
                         "Office VPN",
                         {ip("10.8.0.2"), ip("10.8.0.3")},
                         "split",
                         {"10.8.0.0/24", "172.16.0.0/12"}},
                  Tunnel{"tun0", std::nullopt, {}, "full", {}}},
                 "eth0",
                 TargetRoute{"git.example.org", ip("172.16.4.20"), "wg0", std::nullopt, true}};
  EXPECT_EQ(expect_forms_agree(paths),
            R"({"tunnels":[{"interface":"wg0","service":"Office VPN",)"
            R"("addresses":["10.8.0.2","10.8.0.3"],"mode":"split",)"
            R"("networks":["10.8.0.0/24","172.16.0.0/12"]},)"
            R"({"interface":"tun0","service":null,"addresses":[],"mode":"full","networks":[]}],)"
            R"("default_interface":"eth0","target":{"target":"git.example.org",)"
            R"("ip":"172.16.4.20","interface":"wg0","gateway":null,"tunnel":true}})");

  // Without data, the list is an empty array while the two optional members are null.
  EXPECT_EQ(expect_forms_agree(NetPaths{}),
            R"({"tunnels":[],"default_interface":null,"target":null})");

  // Written on its own, a route has the same members as when nested above. Here the gateway is set
  // and the interface missing, the reverse of that case.
  EXPECT_EQ(expect_forms_agree(
                TargetRoute{"1.1.1.1", ip("1.1.1.1"), std::nullopt, ip("192.168.1.254"), false}),
            R"({"target":"1.1.1.1","ip":"1.1.1.1","interface":null,"gateway":"192.168.1.254",)"
            R"("tunnel":false})");
}

TEST(DnsRecords, ComparisonGoldenLine) {
  // One result for each of three outcomes: only the answered one has a time, and only the blocked
  // one has a detail. The addresses stand in descending order, so a writer that sorted them would
  // fail the comparison.
  DnsComparison comparison{"example.org",
                           {DnsResult{ip("192.168.1.254"),
                                      "Wired",
                                      "default",
                                      {},
                                      "eth0",
                                      ip("192.168.1.254"),
                                      false,
                                      "answered",
                                      3.5,
                                      std::nullopt},
                            DnsResult{ip("10.8.0.1"),
                                      "Office VPN",
                                      "supplemental",
                                      {"corp.example", "example.internal"},
                                      "wg0",
                                      std::nullopt,
                                      true,
                                      "blocked",
                                      std::nullopt,
                                      "no answer through wg0"},
                            DnsResult{ip("9.9.9.9"),
                                      "Quad",
                                      "public",
                                      {},
                                      std::nullopt,
                                      std::nullopt,
                                      false,
                                      "no_answer",
                                      std::nullopt,
                                      std::nullopt}}};
  // Results and domains are expected in the order given, and an empty domain list as [].
  EXPECT_EQ(expect_forms_agree(comparison),
            R"({"name":"example.org","results":[)"
            R"({"address":"192.168.1.254","label":"Wired","scope":"default","domains":[],)"
            R"("interface":"eth0","gateway":"192.168.1.254","tunnel":false,"outcome":"answered",)"
            R"("ms":3.5,"detail":null},)"
            R"({"address":"10.8.0.1","label":"Office VPN","scope":"supplemental",)"
            R"("domains":["corp.example","example.internal"],"interface":"wg0","gateway":null,)"
            R"("tunnel":true,"outcome":"blocked","ms":null,"detail":"no answer through wg0"},)"
            R"({"address":"9.9.9.9","label":"Quad","scope":"public","domains":[],)"
            R"("interface":null,"gateway":null,"tunnel":false,"outcome":"no_answer","ms":null,)"
            R"("detail":null}]})");
}

}  // namespace
}  // namespace ondac::diagnose
