// Table rows: leaf and section rows, sorting inside sections, traffic and places of mapped
// addresses, saturating sums.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "ondara/model/connections/connection_rows.hpp"

namespace ondara::model::connection_rows_test {
namespace {

// Protocol and local port are fixed, since these tests vary just the program, host, remote port
// and state.
ConnectionSnapshot sock(std::int32_t pid, std::string name, std::string ip, std::uint16_t port = 443,
                        TcpState state = TcpState::Established) {
  return {pid, std::move(name), std::move(ip), port, 50000, NetProtocol::Tcp, state};
}

// The country code is stored as given, so a test can pass it in lower case.
GeoPlace place(const char* country, std::uint32_t asn, const char* org, bool cdn = false) {
  GeoPlace p;
  p.scope = GeoScope::Public;
  p.country = country;
  p.asn = asn;
  p.org = org;
  p.cdn = cdn;
  return p;
}

// Bytes received come before bytes sent. Both have the same type, so a swap would go unnoticed by
// the compiler.
HostTraffic traffic(std::string process, std::string ip, std::uint64_t in, std::uint64_t out) {
  return {std::move(process), std::move(ip), in, out, {}};
}

// Lists the given level only. The rows inside a section have to be passed in separately.
std::string ids(const std::vector<ConnectionRow>& rows) {
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : " ") + r.id;
  return out;
}

TEST(ConnectionRows, LeafRowsCarryPlaceNetworkAndTraffic) {
  // Place and traffic are both keyed by the plain address, while the socket has the mapped one.
  // The country code is in lower case and must still give a country name.
  const std::map<std::string, GeoPlace> places{{"192.0.2.1", place("de", 64500, "Example Net", true)}};
  const std::vector<HostTraffic> top{traffic("curl", "192.0.2.1", 100, 20),
                                     traffic("curl", "192.0.2.1", 999, 999)};  // first wins
  const auto rows = connection_rows({sock(9, "curl", "::ffff:192.0.2.1"), sock(9, "curl", "198.51.100.7")},
                                    std::nullopt, places, top, default_connection_sort(), "en_US");
  // The lines below index both rows, so a wrong count has to end the test here.
  ASSERT_EQ(rows.size(), 2u);
  const auto& mapped = rows[0];
  EXPECT_EQ(mapped.id, "9-::ffff:192.0.2.1");  // the address as sent
  EXPECT_EQ(mapped.remote_ip, "::ffff:192.0.2.1");
  ASSERT_TRUE(mapped.place);
  EXPECT_EQ(mapped.organization, "Example Net · AS64500");
  EXPECT_EQ(mapped.asn, 64500u);
  EXPECT_EQ(mapped.country(), "Germany");
  EXPECT_EQ(mapped.bytes_in, 100u);
  EXPECT_EQ(mapped.bytes_out, 20u);
  EXPECT_FALSE(mapped.isSection());

  const auto& unknown = rows[1];
  EXPECT_FALSE(unknown.place);
  EXPECT_EQ(unknown.organization, "");
  EXPECT_EQ(unknown.asn, std::nullopt);
  EXPECT_EQ(unknown.icon, "🌐");
  EXPECT_EQ(unknown.bytes(), 0u);
}

TEST(ConnectionRows, SectionsKeepTheirOrderWhateverTheSort) {
  std::vector<ConnectionSnapshot> sockets;
  // AS1: 5 sockets over two programs; AS2: 9 sockets of one program under two pids.
  for (int i = 0; i < 3; ++i) sockets.push_back(sock(1, "alpha", "192.0.2.1"));
  // Each loop makes one group, as its sockets share pid and address. AS1 gets 3 + 2 sockets and
  // AS2 gets 4 + 5.
  for (int i = 0; i < 2; ++i) sockets.push_back(sock(2, "beta", "192.0.2.2"));
  for (int i = 0; i < 4; ++i) sockets.push_back(sock(3, "gamma", "198.51.100.1"));
  for (int i = 0; i < 5; ++i) sockets.push_back(sock(4, "gamma", "198.51.100.2"));
  const std::map<std::string, GeoPlace> places{{"192.0.2.1", place("DE", 1, "One")},
                                               {"192.0.2.2", place("DE", 1, "One")},
                                               {"198.51.100.1", place("US", 2, "Two")},
                                               {"198.51.100.2", place("US", 2, "Two")}};
  // `beta` has no entry on purpose, so its row counts as 0 bytes and comes before alpha's 10.
  const std::vector<HostTraffic> top{traffic("gamma", "198.51.100.1", 50, 0),
                                     traffic("gamma", "198.51.100.2", 10, 0),
                                     traffic("alpha", "192.0.2.1", 5, 5)};
  // Ascending traffic would put AS1 with 10 bytes before AS2 with 60. The sections keep their
  // order by sockets, 9 before 5, and the sort applies only to the rows inside them: 10 before 50
  // in AS2.
  const auto rows = connection_rows(sockets, GroupDimension::Organization, places, top,
                                    {{ConnectionSortKey::Traffic, true}}, "en_US");
  EXPECT_EQ(ids(rows), "section-AS2 section-AS1");
  // `children` is optional, so it is tested before it is dereferenced.
  ASSERT_TRUE(rows[0].children);
  EXPECT_EQ(ids(*rows[0].children), "4-198.51.100.2 3-198.51.100.1");
  EXPECT_EQ(ids(*rows[1].children), "2-192.0.2.2 1-192.0.2.1");
  // Both pids run `gamma`, and programs are counted by name, so this says one process with the
  // singular word.
  EXPECT_EQ(rows[0].process_name, "1 process");
  EXPECT_EQ(rows[1].process_name, "2 processes");
  EXPECT_EQ(rows[0].sockets, 9);
  EXPECT_EQ(rows[0].bytes_in, 60u);
  EXPECT_EQ(rows[0].remote_ip, "Two");
  EXPECT_EQ(rows[0].asn, 2u);
  // A section row stands for several groups and therefore points to none.
  EXPECT_FALSE(rows[0].group);
}

// The daemon counts bytes per program and host: two pids of one program with one host show the
// same total, said so on each row, and their section counts it once.
TEST(ConnectionRows, AProgramsTotalWithAHostIsSaidToBeOneAndCountedOnce) {
  const std::map<std::string, GeoPlace> places{{"192.0.2.1", place("DE", 1, "One")}};
  const std::vector<HostTraffic> top{traffic("python3", "192.0.2.1", 26'400'000, 3'200'000'000)};
  const std::vector<ConnectionSnapshot> sockets{sock(10, "python3", "192.0.2.1"), sock(11, "python3", "192.0.2.1"),
                                                sock(12, "curl", "192.0.2.1")};
  // With the default sort curl comes first, although its socket is the last one and it has no
  // traffic. The indexes below rely on that.
  const auto flat = connection_rows(sockets, std::nullopt, places, top, default_connection_sort(), "en_US");
  ASSERT_EQ(flat.size(), 3u);
  EXPECT_EQ(flat[1].traffic_rows, 2);
  EXPECT_EQ(flat[0].traffic_rows, 1);  // curl
  // The ending about repeated rows appears only when more than one row shows the total. With
  // `traffic_rows` at 1, as for curl, the sentence stops earlier.
  EXPECT_EQ(traffic_help(flat[1], "1h"),
            "Received and sent over 1h by every python3 process with this host together, not this row's sockets "
            "alone; the same total shows on each of its 2 rows");
  EXPECT_EQ(traffic_help(flat[0], "1h"),
            "Received and sent over 1h by every curl process with this host together, not this row's sockets alone");
  EXPECT_NE(traffic_header_help("1h").find("each program's total with the host"), std::string::npos);

  const auto grouped = connection_rows(sockets, GroupDimension::Organization, places, top, default_connection_sort(),
                                       "en_US");
  ASSERT_EQ(grouped.size(), 1u);
  // Adding up the rows instead would give 52'800'000, twice what was received, because both
  // python3 rows carry the same total.
  EXPECT_EQ(grouped[0].bytes_in, 26'400'000u);
  EXPECT_EQ(grouped[0].bytes_out, 3'200'000'000u);
  EXPECT_EQ(traffic_help(grouped[0], "1h"),
            "Received and sent over 1h: each program's total with each host, counted once");
}

TEST(ConnectionRows, SortingComparesKeysInTurnAndKeepsEqualRowsInOrder) {
  // The last two sockets share pid and address, so five sockets make four rows and the row of pid
  // 4 has two sockets.
  const std::vector<ConnectionSnapshot> sockets{sock(1, "b", "192.0.2.3"), sock(2, "a", "192.0.2.2"),
                                                sock(3, "b", "192.0.2.1"), sock(4, "a", "192.0.2.1"),
                                                sock(4, "a", "192.0.2.1")};
  struct Case {
    ConnectionSortOrder order;
    const char* ids;
  };
  // Rows with equal keys stay in input order in both directions: descending by process puts the
  // two `b` rows first but still has 1 before 3. So a descending sort is not the ascending result
  // reversed. A second key only decides where the first is equal, and an empty order leaves the
  // input as it is.
  const Case cases[] = {
      {{{ConnectionSortKey::Process, true}}, "2-192.0.2.2 4-192.0.2.1 1-192.0.2.3 3-192.0.2.1"},
      {{{ConnectionSortKey::Process, false}}, "1-192.0.2.3 3-192.0.2.1 2-192.0.2.2 4-192.0.2.1"},
      {{{ConnectionSortKey::Process, true}, {ConnectionSortKey::RemoteHost, true}},
       "4-192.0.2.1 2-192.0.2.2 3-192.0.2.1 1-192.0.2.3"},
      {{{ConnectionSortKey::Sockets, false}}, "4-192.0.2.1 1-192.0.2.3 2-192.0.2.2 3-192.0.2.1"},
      {{}, "1-192.0.2.3 2-192.0.2.2 3-192.0.2.1 4-192.0.2.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(connection_rows(sockets, std::nullopt, {}, {}, c.order, "en_US")), c.ids);
  }
}

TEST(ConnectionRows, AHeaderClickPutsItsKeyFirst) {
  const ConnectionSortOrder order{{ConnectionSortKey::Process, true}, {ConnectionSortKey::Traffic, false}};
  // A key already in the order is moved to the front with the new direction, so it never appears
  // twice. The other keys follow in their old order and settle ties.
  EXPECT_EQ(sort_first(order, ConnectionSortKey::Traffic, true),
            (ConnectionSortOrder{{ConnectionSortKey::Traffic, true}, {ConnectionSortKey::Process, true}}));
  // A key that was not there yet is put in front, and nothing is dropped.
  EXPECT_EQ(sort_first(order, ConnectionSortKey::Country, false),
            (ConnectionSortOrder{{ConnectionSortKey::Country, false},
                                 {ConnectionSortKey::Process, true},
                                 {ConnectionSortKey::Traffic, false}}));
}

TEST(ConnectionRows, ByteSumsSaturate) {
  // Half the 64-bit range, so two of them make exactly 2^64, which would wrap to 0 and not just to
  // a smaller number.
  constexpr auto kHalf = std::uint64_t{1} << 63;
  const std::vector<HostTraffic> top{traffic("a", "192.0.2.1", kHalf, kHalf), traffic("b", "192.0.2.1", kHalf, 0)};
  const auto rows = connection_rows({sock(1, "a", "192.0.2.1"), sock(2, "b", "192.0.2.1")},
                                    GroupDimension::Host, {}, top, default_connection_sort(), "en_US");
  ASSERT_EQ(rows.size(), 1u);
  // This sum runs over two programs with one host, 2^63 each. Their names differ, so they are
  // separate totals and both count.
  EXPECT_EQ(rows[0].bytes_in, std::numeric_limits<std::uint64_t>::max());
  // Adds bytes received and sent, where the first is already at the limit and has to stay there.
  EXPECT_EQ(rows[0].bytes(), std::numeric_limits<std::uint64_t>::max());
  // A single row can overflow by itself: program `a` received 2^63 and sent 2^63.
  EXPECT_EQ((*rows[0].children)[0].bytes(), std::numeric_limits<std::uint64_t>::max());
}

TEST(ConnectionRows, SortingByCountryKeepsACountryTogether) {
  const std::map<std::string, GeoPlace> places{{"192.0.2.1", place("JP", 3, "Three")},
                                               {"192.0.2.2", place("DE", 1, "One")},
                                               {"192.0.2.3", place("JP", 3, "Three")}};
  // The two JP hosts are given with the DE host between them, so they come together only if the
  // sort works. Being equal, they keep their input order, 1 before 3.
  const auto rows = connection_rows({sock(1, "a", "192.0.2.1"), sock(2, "b", "192.0.2.2"), sock(3, "c", "192.0.2.3")},
                                    std::nullopt, places, {}, {{ConnectionSortKey::Country, true}}, "en_US");
  EXPECT_EQ(ids(rows), "2-192.0.2.2 1-192.0.2.1 3-192.0.2.3");
}

}  // namespace
}  // namespace ondara::model::connection_rows_test
