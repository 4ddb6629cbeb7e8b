#pragma once
// The "map" fixture: 40 rows of stored traffic per host for the world map. Germany has the most
// bytes over 13 addresses; the United States, Japan, France, the United Kingdom, the Netherlands,
// Canada, India and Australia follow; Lesotho has a little traffic and South Africa around it
// none, nor has Brazil; three rows of the local network and two without a place. Host names come
// from a table, never from a resolver.

#include <map>
#include <string>

namespace ondara::testkit {

struct MapFixture {
  // The JSON text of the GetHostTraffic result.
  std::string traffic;
  // Address to reverse-DNS name.
  std::map<std::string, std::string> hostNames;
};

MapFixture map_fixture();

}  // namespace ondara::testkit
