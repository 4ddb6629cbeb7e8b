/*
 * Assembles a JSON array of 40 traffic rows by joining strings, together with a small table of
 * host names. Each row is built from a process, an address, two byte counts and an optional place
 * fragment. The rows cover countries of very uneven weight, local addresses and addresses without
 * any place. They are joined only after the last one has been added.
 */
#include "ondara/testkit/map_fixture.hpp"

#include <cstdint>
#include <vector>

namespace ondara::testkit {
namespace {

// Nothing is escaped, so process and address must not contain quotes or backslashes. The place is
// a ready-made run of JSON members without braces; when it is empty, its comma is left out too,
// and the row has no scope key.
std::string map_row(const std::string& process, const std::string& ip, std::uint64_t in, std::uint64_t out,
                    const std::string& where) {
  return R"({"process":")" + process + R"(","remote_ip":")" + ip + R"(","bytes_in":)" + std::to_string(in) +
         R"(,"bytes_out":)" + std::to_string(out) + (where.empty() ? "" : "," + where) + "}";
}

std::string public_place(const char* country, int asn, const char* org) {
  return std::string(R"("scope":"public","country":")") + country + R"(","asn":)" + std::to_string(asn) +
         R"(,"org":")" + org + "\"";
}

}  // namespace

MapFixture map_fixture() {
  MapFixture f;
  std::vector<std::string> rows;
  const char* apps[] = {"firefox", "Slack", "curl"};
  // Germany: 13 addresses, the most bytes.
  for (int i = 0; i < 13; ++i) {
    // Bytes in fall from 180,000,000 to 72,000,000 over the 13 rows. The subtraction is done in
    // int and then converted to unsigned, so more than 21 rows would go below zero and wrap to a
    // huge count. Asn and name both follow i % 2 and so stay paired.
    rows.push_back(map_row(apps[i % 3], "192.0.2." + std::to_string(10 + i), 180'000'000 - 9'000'000 * i,
                           6'000'000 + 100'000 * i, public_place("DE", 64500 + i % 2, i % 2 ? "Hansa Backbone" : "Rhein Hosting")));
  }
  // The United States: 7 rows, two apps to one address.
  rows.push_back(map_row("Slack", "198.51.100.20", 96'000'000, 3'000'000, public_place("US", 64502, "Edge Cloud")));
  // Same address as the row before but another process, so the seven rows here hold only six
  // distinct addresses.
  rows.push_back(map_row("firefox", "198.51.100.20", 12'000'000, 800'000, public_place("US", 64502, "Edge Cloud")));
  for (int i = 0; i < 5; ++i) {
    // Integer division gives 8,000,000, 4,000,000, 2,666,666, 2,000,000 and 1,600,000.
    rows.push_back(map_row(apps[(i + 1) % 3], "198.51.100." + std::to_string(30 + i), 8'000'000 / (i + 1), 300'000,
                           public_place("US", 64505, "Pacific Mail")));
  }
  // Japan, France, the United Kingdom, the Netherlands, Canada, India, Australia.
  for (int i = 0; i < 4; ++i) {
    rows.push_back(map_row("apt", "203.0.113." + std::to_string(10 + i), 3'000'000, 40'000, public_place("JP", 64503, "Kanto Net")));
  }
  for (int i = 0; i < 3; ++i) {
    rows.push_back(map_row("curl", "203.0.113." + std::to_string(20 + i), 900'000, 20'000, public_place("FR", 64510, "Seine Data")));
  }
  rows.push_back(map_row("firefox", "203.0.113.30", 700'000, 50'000, public_place("GB", 64511, "Thames Net")));
  rows.push_back(map_row("Slack", "203.0.113.31", 300'000, 50'000, public_place("GB", 64511, "Thames Net")));
  rows.push_back(map_row("syncthing", "203.0.113.40", 2'000'000, 2'500'000, public_place("NL", 64512, "Polder Hosting")));
  rows.push_back(map_row("firefox", "203.0.113.41", 150'000, 9'000, public_place("NL", 64512, "Polder Hosting")));
  rows.push_back(map_row("curl", "203.0.113.50", 60'000, 4'000, public_place("CA", 64513, "Maple Fibre")));
  rows.push_back(map_row("curl", "203.0.113.60", 30'000, 3'000, public_place("IN", 64514, "Ganga Link")));
  rows.push_back(map_row("Slack", "203.0.113.70", 20'000, 2'000, public_place("AU", 64515, "Southern Cross IX")));
  // Lesotho: a little traffic inside South Africa, which has none.
  rows.push_back(map_row("curl", "203.0.113.80", 40'000, 1'000, public_place("LS", 64516, "Maloti Net")));
  // The local network and addresses without a place.
  rows.push_back(map_row("syncthing", "192.168.1.40", 64'000'000, 58'000'000, R"("scope":"local")"));
  rows.push_back(map_row("ssh", "192.168.1.20", 1'400'000, 200'000, R"("scope":"local")"));
  rows.push_back(map_row("cupsd", "192.168.1.5", 30'000, 10'000, R"("scope":"local")"));
  rows.push_back(map_row("curl", "100.64.0.9", 4'000'000, 200'000, ""));
  rows.push_back(map_row("firefox", "100.64.0.10", 90'000, 10'000, ""));
  f.traffic = "[";
  // The comma goes before each row except the first, since JSON allows no trailing comma.
  for (std::size_t i = 0; i < rows.size(); ++i) f.traffic += (i ? "," : "") + rows[i];
  f.traffic += "]";
  f.hostNames = {
      {"192.0.2.10", "www.rhein-hosting.example"},
      {"192.0.2.11", "cdn-fra-1.hansa-backbone.example"},
      {"198.51.100.20", "edge-sfo-3.edge-cloud.example"},
      {"192.168.1.40", "nas.local"},
      {"203.0.113.80", "mail.maloti.example"},
  };
  return f;
}

}  // namespace ondara::testkit
