#pragma once
// The "connections" fixture: what a daemon would answer for the Connections tab of a busy machine.
// 14 live sockets of 40 running processes (Germany, the United States, Japan, the local network and
// an address without a place; a CDN, IPv6, an IPv4-mapped address, UDP, TimeWait), 110 hosts of
// stored traffic over 10 organisations, and two new-network alerts; its process view lists the 40
// processes. Host names come from a table, never from a resolver.

#include <map>
#include <string>

namespace ondara::testkit {

struct ConnectionsFixture {
  // Method name to the JSON text of its result, for ScriptedDaemon.
  std::map<std::string, std::string> results;
  // Address to reverse-DNS name.
  std::map<std::string, std::string> hostNames;
};

// `networkDetail` false gives the daemon that collects no network detail: no sockets, no traffic.
ConnectionsFixture connections_fixture(bool networkDetail = true);

}  // namespace ondara::testkit
