// Sockets folded per process and address, sections along a dimension, the tab's filter and focus.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ondara/model/connections/connection_groups.hpp"

namespace ondara::model::connection_groups_test {
namespace {

// The local port comes last here, because few tests set it, but before the protocol in the
// snapshot. Both ports are 16-bit numbers, so swapping them would still compile.
ConnectionSnapshot sock(std::int32_t pid, std::string name, std::string ip,
                        std::uint16_t remote_port, TcpState state = TcpState::Established,
                        NetProtocol protocol = NetProtocol::Tcp, std::uint16_t local_port = 50000) {
  return {pid, std::move(name), std::move(ip), remote_port, local_port, protocol, state};
}

// Joins the ids, each made of pid and address, in the order given, so one string comparison checks
// both which groups exist and how they are ordered.
std::string ids(const std::vector<ConnectionGroup>& groups) {
  std::string out;
  for (const auto& g : groups) out += (out.empty() ? "" : " ") + g.id();
  return out;
}

// Adds the socket total behind each key, as in "AS64:24", since that total also decides the order
// of the sections.
std::string ids(const std::vector<ConnectionSection>& sections) {
  std::string out;
  for (const auto& s : sections) {
    out += (out.empty() ? "" : " ") + s.key.id + ":" + std::to_string(s.sockets());
  }
  return out;
}

TEST(ConnectionGroup, FoldsSocketsPerPidAndAddressInFirstSeenOrder) {
  EXPECT_TRUE(ConnectionGroup::group({}).empty());
  // The first, third and fourth sockets share pid and address and become one group, although name,
  // port, protocol and state differ. The same program under pid 913 stays apart, and so does the
  // mapped form of the address, because addresses are compared as text.
  const std::vector<ConnectionSnapshot> sockets{
      sock(412, "Safari", "192.0.2.10", 443, TcpState::Established, NetProtocol::Tcp, 51000),
      sock(913, "Safari", "192.0.2.10", 443),
      sock(412, "Safari", "192.0.2.10", 443, TcpState::Established, NetProtocol::Tcp, 50999),
      sock(412, "Safari Renamed", "192.0.2.10", 80, TcpState::TimeWait, NetProtocol::Udp, 51000),
      sock(7, "mDNS", "::ffff:192.0.2.10", 5353),
  };
  const auto groups = ConnectionGroup::group(sockets);
  EXPECT_EQ(ids(groups), "412-192.0.2.10 913-192.0.2.10 7-::ffff:192.0.2.10");
  const ConnectionGroup& g = groups[0];
  EXPECT_EQ(g.process_name, "Safari");  // from the first socket
  // Ports are distinct and in ascending order, not in the order met: 443 came first and came
  // twice.
  EXPECT_EQ(g.ports, (std::vector<std::uint16_t>{80, 443}));
  EXPECT_EQ(g.local_ports, (std::vector<std::uint16_t>{50999, 51000}));
  EXPECT_EQ(g.protocols, (std::vector<std::string>{"Tcp", "Udp"}));
  // Counts sockets, not distinct ports, so it can be larger than either port list.
  EXPECT_EQ(g.count, 3);
  EXPECT_EQ(g.port_list(), "80, 443");
  EXPECT_EQ(g.protocol_list(), "TCP, UDP") << "as the protocols are written";
  // A state that occurs once is written without a number.
  EXPECT_EQ(g.state_summary(), "2 Established, TimeWait");
  EXPECT_EQ(groups[1].count, 1);
  EXPECT_EQ(groups[1].port_list(), "443");
}

TEST(ConnectionGroup, StatesByCountThenName) {
  using S = TcpState;
  // The larger count goes first, and equal counts are ordered by name. In the second row Listen
  // was met first, yet Closed leads.
  const std::pair<std::vector<S>, std::string> cases[] = {
      {{S::Established, S::TimeWait, S::Established}, "2 Established, TimeWait"},
      {{S::Listen, S::Closed}, "Closed, Listen"},
      {{S::TimeWait, S::TimeWait, S::CloseWait, S::Established, S::CloseWait, S::TimeWait},
       "3 TimeWait, 2 CloseWait, Established"},
      {{S::FinWait2, S::FinWait1, S::SynSent}, "FinWait1, FinWait2, SynSent"},
  };
  for (const auto& [states, want] : cases) {
    SCOPED_TRACE(want);
    std::vector<ConnectionSnapshot> sockets;
    // The sockets differ in nothing but their state, so they have to end up in a single group.
    for (auto s : states) sockets.push_back(sock(1, "p", "192.0.2.1", 443, s));
    const auto groups = ConnectionGroup::group(sockets);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].state_summary(), want);
  }
  const auto two = ConnectionGroup::group({sock(1, "p", "a", 1, S::Established),
                                           sock(1, "p", "a", 1, S::TimeWait),
                                           sock(1, "p", "a", 1, S::Established)});
  EXPECT_EQ(two[0].states,
            (std::vector<ConnectionGroup::StateCount>{{"Established", 2}, {"TimeWait", 1}}));
}

TEST(ConnectionSection, MergesByKeyIdAndSortsByTotalThenLabel) {
  EXPECT_TRUE(ConnectionSection::sections({}, GroupDimension::Country, {}, "en").empty());
  std::vector<ConnectionSnapshot> sockets;
  // Adds n identical sockets, which fold into one group with a count of n.
  auto add = [&](int n, std::int32_t pid, const std::string& name, const std::string& ip) {
    for (int i = 0; i < n; ++i) sockets.push_back(sock(pid, name, ip, 443));
  };
  // Three programs tie at 12, so their labels decide. `b` was met before `B` but comes after it,
  // which shows that case still settles labels that otherwise match.
  add(12, 1, "b", "192.0.2.2");
  add(12, 2, "B", "192.0.2.3");
  add(12, 3, "A", "192.0.2.4");
  add(30, 4, "z", "192.0.2.5");
  const auto groups = ConnectionGroup::group(sockets);
  EXPECT_EQ(ids(ConnectionSection::sections(groups, GroupDimension::App, {}, "en")),
            "z:30 A:12 B:12 b:12");

  // Two addresses of one network: one section under the first key met.
  const std::map<std::string, GeoPlace> places{
      {"192.0.2.2", {GeoScope::Public, "DE", 64, "First Name", false}},
      {"192.0.2.3", {GeoScope::Public, "US", 64, "Second Name", false}},
      {"192.0.2.4", {GeoScope::Local, "US", 65, "Lab", false}},
  };
  const auto orgs = ConnectionSection::sections(groups, GroupDimension::Organization, places, "en");
  EXPECT_EQ(ids(orgs), "unknown:30 AS64:24 local:12");
  EXPECT_EQ(orgs[1].key.label, "First Name");
  EXPECT_EQ(ids(orgs[1].groups), "1-192.0.2.2 2-192.0.2.3");
  const auto countries = ConnectionSection::sections(groups, GroupDimension::Country, places, "en");
  // The tie at 12 is broken by label and not by id: by the bytes of the ids, US would come before
  // local.
  EXPECT_EQ(ids(countries), "unknown:30 DE:12 local:12 US:12");
  EXPECT_EQ(countries[1].key.label, "Germany");
}

TEST(ConnectionSection, EqualTotalsAndLabelsKeepFirstSeenOrder) {
  // Total and label are equal, so nothing is left to sort by. AS10 would come first under any
  // order by number or id, hence the expected result proves that the order met is kept.
  const std::map<std::string, GeoPlace> places{
      {"192.0.2.1", {GeoScope::Public, {}, 20, "Same", false}},
      {"192.0.2.2", {GeoScope::Public, {}, 10, "Same", false}},
  };
  const auto groups =
      ConnectionGroup::group({sock(1, "a", "192.0.2.1", 1), sock(1, "a", "192.0.2.2", 1)});
  EXPECT_EQ(ids(ConnectionSection::sections(groups, GroupDimension::Organization, places, "en")),
            "AS20:1 AS10:1");
}

TEST(ConnectionSection, MappedAddressesFindTheirPlaceButKeepTheirText) {
  // Only `::ffff:` followed by a full dotted IPv4 address is shortened, with the prefix in either
  // case. The hexadecimal spelling and an address with three parts come back unchanged.
  EXPECT_EQ(place_address("::ffff:192.0.2.1"), "192.0.2.1");
  EXPECT_EQ(place_address("::FFFF:192.0.2.1"), "192.0.2.1");
  EXPECT_EQ(place_address("::ffff:c000:201"), "::ffff:c000:201");
  EXPECT_EQ(place_address("::ffff:1.2.3"), "::ffff:1.2.3");
  EXPECT_EQ(place_address("2001:db8::1"), "2001:db8::1");
  EXPECT_EQ(place_address("192.0.2.1"), "192.0.2.1");

  // Places are keyed by the plain IPv4 address while the socket has the mapped one, so the lookup
  // works only through the shortened form.
  const std::map<std::string, GeoPlace> places{
      {"192.0.2.1", {GeoScope::Public, "JP", 64, "Example Net", false}}};
  const auto groups = ConnectionGroup::group({sock(5, "a", "::ffff:192.0.2.1", 443)});
  const auto hosts = ConnectionSection::sections(groups, GroupDimension::Host, places, "en");
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].key.id, "::ffff:192.0.2.1");
  EXPECT_EQ(hosts[0].key.detail, "Example Net \u00B7 AS64");
  EXPECT_EQ(hosts[0].key.asn, 64u);
}

TEST(ConnectionSection, ProcessesCountDistinctNames) {
  // Different pids keep these as three groups, yet the two Safari groups count as one process,
  // because a section counts names: 2 processes, 3 sockets.
  const auto groups = ConnectionGroup::group({sock(412, "Safari", "192.0.2.1", 443),
                                              sock(913, "Safari", "192.0.2.1", 443),
                                              sock(77, "Mail", "192.0.2.1", 993)});
  ASSERT_EQ(groups.size(), 3u);
  const auto hosts = ConnectionSection::sections(groups, GroupDimension::Host, {}, "en");
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].processes(), 2);
  EXPECT_EQ(hosts[0].sockets(), 3);
}

TEST(ConnectionsFilter, KeepsExactMatchesInOrder) {
  // The near misses differ from `Safari` in case, in length or by a trailing space, so a loose
  // comparison would let one of them through.
  const std::vector<ConnectionSnapshot> sockets{
      sock(1, "Safari", "192.0.2.1", 443), sock(2, "safari", "192.0.2.1", 443),
      sock(3, "Safari Web Content", "192.0.2.1", 443), sock(4, "Safari", "192.0.2.2", 443),
      sock(5, "Safari ", "192.0.2.1", 443)};
  // Runs the digits together without a separator, which is readable only while each pid has one
  // digit.
  auto pids = [&](const ConnectionsFilter& f) {
    std::string out;
    for (const auto& s : f.apply(sockets)) out += std::to_string(s.pid);
    return out;
  };
  // An unset field does not restrict anything, so an empty filter keeps every socket. When both
  // are set, both have to match.
  EXPECT_EQ(pids({}), "12345");
  EXPECT_EQ(pids({"Safari", {}}), "14");
  EXPECT_EQ(pids({{}, "192.0.2.1"}), "1235");
  EXPECT_EQ(pids({"Safari", "192.0.2.2"}), "4");
  EXPECT_EQ(pids({"Safari", "192.0.2.3"}), "");
  EXPECT_EQ(pids({{}, "192.0.2"}), "");
  EXPECT_EQ((ConnectionsFilter{"a", {}}), (ConnectionsFilter{"a", {}}));
  // The same text in the other field is a different filter.
  EXPECT_NE((ConnectionsFilter{"a", {}}), (ConnectionsFilter{{}, "a"}));
}

TEST(ConnectionsFocus, EveryRequestDiffers) {
  // The id takes part in the comparison, so a second request for the same program and host can
  // still be seen as new.
  ConnectionsFocus first{{}, "Safari", "192.0.2.1"};
  first.id[0] = 1;
  ConnectionsFocus again = first;
  EXPECT_EQ(first, again);
  // Changes the last byte after the first one was set, so a comparison of only the leading part of
  // the id would fail here.
  again.id[15] = 2;
  EXPECT_NE(first, again);
  // The filter takes only the name and the address, so requests that differ just in their id
  // select the same sockets.
  EXPECT_EQ(again.filter(), (ConnectionsFilter{"Safari", "192.0.2.1"}));
}

}  // namespace
}  // namespace ondara::model::connection_groups_test
