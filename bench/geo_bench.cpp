// The geo service over the installed pack (ONDACD_GEOIP_PACK, else the build setting): single
// lookups per second (of addresses all over the space, and of a few hundred asked again and
// again), a LookupGeo request of 512 public addresses, and the new-network baseline
// of 100,000 stored pairs. Prints the pack's size and the process's resident memory after the
// lookups.

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "geo/geo.hpp"
#include "lib/jsonrpc.hpp"
#include "monitor/new_networks.hpp"
#include "rpc/geo_rows.hpp"

namespace {

using ondac::daemon::geo::IpAddress;

const ondac::daemon::geo::PackedGeo& bench_pack() {
  static const auto geo = ondac::daemon::geo::PackedGeo::open(ondac::daemon::geo::pack_location().path);
  return geo;
}

// Public IPv4 addresses spread over the whole space (local ones skipped).
std::vector<IpAddress> bench_addresses(std::size_t n) {
  std::mt19937 rng(42);
  std::vector<IpAddress> out;
  while (out.size() < n) {
    const auto a = IpAddress::v4(static_cast<std::uint32_t>(rng()));
    if (ondac::daemon::geo::scope(a) == ondac::daemon::geo::Scope::Public) out.push_back(a);
  }
  return out;
}

std::string bench_text(const IpAddress& a) {
  const auto n = static_cast<std::uint32_t>(a.number().lo);
  return std::to_string(n >> 24) + "." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) +
         "." + std::to_string(n & 255);
}

void BM_Lookup(benchmark::State& state) {
  const auto& geo = bench_pack();
  if (!geo.has_reader()) {
    state.SkipWithError("no installed pack (run scripts/install-geo)");
    return;
  }
  const auto addresses = bench_addresses(1 << 16);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(geo.lookup(addresses[i++ & 0xFFFF]));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Lookup);

// The same few hundred addresses again and again, as the daemon asks for the remote addresses of
// its host rows pass after pass.
void BM_LookupRepeated(benchmark::State& state) {
  const auto& geo = bench_pack();
  if (!geo.has_reader()) {
    state.SkipWithError("no installed pack (run scripts/install-geo)");
    return;
  }
  const auto addresses = bench_addresses(256);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(geo.lookup(addresses[i++ & 0xFF]));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LookupRepeated);

void BM_LookupGeo512(benchmark::State& state) {
  const auto& geo = bench_pack();
  nlohmann::json params = nlohmann::json::object();
  params["ips"] = nlohmann::json::array();
  for (const auto& a : bench_addresses(512)) params["ips"].push_back(bench_text(a));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ondac::daemon::rpc::geo::lookup(geo, params, nlohmann::json(1)));
  }
}
BENCHMARK(BM_LookupGeo512)->Unit(benchmark::kMillisecond);

void BM_Baseline100k(benchmark::State& state) {
  const auto& geo = bench_pack();
  std::vector<ondac::storage::HostPair> rows;
  const auto addresses = bench_addresses(100'000);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    rows.push_back({"process-" + std::to_string(i % 300), bench_text(addresses[i]), 1'700'000'000 + i % 2016 * 300});
  }
  for (auto _ : state) benchmark::DoNotOptimize(ondac::daemon::monitor::baseline(geo, rows));
}
BENCHMARK(BM_Baseline100k)->Unit(benchmark::kMillisecond);

void BM_ResidentAfterLookups(benchmark::State& state) {
  const auto& geo = bench_pack();
  const auto addresses = bench_addresses(100'000);
  for (auto _ : state) {
    for (const auto& a : addresses) benchmark::DoNotOptimize(geo.lookup(a));
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) state.SetLabel(line);
  }
  std::ifstream pack(ondac::daemon::geo::pack_location().path, std::ios::binary | std::ios::ate);
  state.counters["pack_bytes"] = static_cast<double>(pack.tellg());
}
BENCHMARK(BM_ResidentAfterLookups)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
