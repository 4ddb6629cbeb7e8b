#pragma once
// The "diagnose" fixture: what a daemon would answer for the Diagnose mode of a machine behind a
// full and a split VPN tunnel: its network paths, a resolver comparison (answered, blocked, no
// answer), the places of a route's hops, stored traffic for the quick targets, and the events of
// one run towards 203.0.113.10 written with the daemon's own records: five hops (good, silent,
// rate limited, slow, the target) and sixty pings with one lost. Host names come from a table.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ondara/model/diagnose/quick_target.hpp"

namespace ondara::testkit {

struct DiagnoseFixture {
  // Method name to the JSON text of its result, for ScriptedDaemon.
  std::map<std::string, std::string> results;
  // Address to reverse-DNS name.
  std::map<std::string, std::string> hostNames;
  // The router and DNS servers this machine would offer.
  std::vector<model::QuickTarget> systemTargets;
  // The target of the scripted run.
  std::string target;
};

DiagnoseFixture diagnose_fixture();

// The DiagnoseEvent notification lines of the scripted run, numbered `run`, without line feeds;
// with `hops` below 5, a route of only its first hops.
std::vector<std::string> diagnose_run_events(std::uint64_t run, std::uint8_t hops = 5);

// The error object a daemon without the diagnose methods answers with.
std::string method_not_found_error();

}  // namespace ondara::testkit
