#include "storage/session_usage.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "storage/consumer_usage.hpp"
#include "storage/mod.hpp"
#include "storage/sqlite.hpp"
#include "storage/tiers.hpp"

namespace ondac::storage {
namespace session_usage {
namespace detail {

// Rows of sessions from both tiers, one per stored row; substituted for TIERED below.
constexpr std::string_view kTiered =
    "SELECT session, project, agent, started_by, name, timestamp AS ts, 1.0 AS w, "
    "1.0 * cpu_time_delta AS cpu, 1.0 * COALESCE(energy_nj, 0) AS energy, "
    "1.0 * mem_resident AS mem FROM process_snapshots WHERE session <> '' "
    "AND timestamp >= :start AND timestamp <= :end AND timestamp >= :raw_from "
    "UNION ALL SELECT session, project, agent, started_by, name, bucket, 1.0 * ticks, "
    "COALESCE(sum_cpu_delta, 0.0), COALESCE(1.0 * sum_energy_nj, 0.0), mem_per_tick "
    "FROM process_snapshots_5m WHERE session <> '' AND bucket + 300 > :start "
    "AND bucket <= :end AND bucket >= :agg5m_from AND bucket < :raw_from";

// The processes of one name at one tick summed.
constexpr std::string_view kPerTick =
    "SELECT session, project, agent, started_by, name, ts, MAX(w) AS w, TOTAL(cpu) AS cpu, "
    "TOTAL(energy) AS energy, SUM(mem) AS mem FROM (TIERED) "
    "GROUP BY session, project, agent, started_by, name, ts";

std::string with_tiered(std::string_view sql) {
  std::string out(sql);
  const auto at = out.find("TIERED");
  out.replace(at, 6, kTiered);
  return out;
}

void bind_range(Statement& q, std::uint64_t start, std::uint64_t end, std::uint64_t now) {
  q.bind_uint_clamped(q.parameter(":start"), start)
      .bind_uint_clamped(q.parameter(":end"), end)
      .bind_uint_clamped(q.parameter(":raw_from"), tiers::raw_from(now))
      .bind_uint_clamped(q.parameter(":agg5m_from"), tiers::agg5m_from(now));
}

SessionKey read_key(const Statement& q) { return {q.text(0), q.text(1), q.text(2), q.text(3)}; }

struct KeyHash {
  std::size_t operator()(const SessionKey& k) const {
    const std::hash<std::string> h;
    std::size_t seed = 0;
    for (const auto* s : {&std::get<0>(k), &std::get<1>(k), &std::get<2>(k), &std::get<3>(k)}) {
      seed ^= h(*s) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
  }
};

}  // namespace detail

std::vector<sessions::SessionRow> assemble(const std::vector<ProcessUsageRow>& rows,
                                           const std::map<SessionKey, double>& memory,
                                           std::size_t limit, bool agent_only, double covered) {
  const double d = std::max(covered, 1.0);
  std::vector<sessions::SessionRow> out;
  std::unordered_map<SessionKey, std::size_t, detail::KeyHash> index;
  for (const auto& r : rows) {
    auto [it, fresh] = index.try_emplace(r.key, out.size());
    if (fresh) {
      sessions::SessionRow s;
      s.session = std::get<0>(r.key);
      s.project = std::get<1>(r.key);
      if (!std::get<2>(r.key).empty()) s.agent = std::get<2>(r.key);
      s.started_by = std::get<3>(r.key);
      if (auto m = memory.find(r.key); m != memory.end()) s.memory_bytes = m->second;
      out.push_back(std::move(s));
    }
    auto& s = out[it->second];
    const double cores = r.cpu_ns / 1e9 / d;
    const double watts = r.energy_nj / 1e9 / d;
    s.cores += cores;
    s.energy_watts += watts;
    s.processes.push_back(sessions::SessionProcess{r.name, cores, r.memory_bytes, watts});
  }
  for (auto& s : out) {
    std::sort(s.processes.begin(), s.processes.end(), [](const auto& a, const auto& b) {
      if (const auto c = std::strong_order(b.cores, a.cores); c != 0) return c < 0;
      return a.name < b.name;
    });
    // The session's totals keep the processes cut off here.
    if (s.processes.size() > kMaxProcessesPerSession) s.processes.resize(kMaxProcessesPerSession);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (const auto c = std::strong_order(b.cores, a.cores); c != 0) return c < 0;
    if (a.session != b.session) return a.session < b.session;
    return a.project < b.project;
  });
  if (agent_only) std::erase_if(out, [](const auto& s) { return !s.agent; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

Result<sessions::SessionUsage, SqliteError> usage(Connection& c, std::uint64_t since,
                                                  std::uint64_t until, std::size_t limit,
                                                  std::uint64_t now, bool agent_only) {
  return guarded<sessions::SessionUsage>([&] {
    const std::uint64_t start = std::max(since, tiers::saturating_sub(now, tiers::kWeekSecs));
    const double observed = observed_secs(c, start, until);

    std::vector<ProcessUsageRow> rows;
    {
      auto q = c.prepare(detail::with_tiered(
          std::string("SELECT session, project, agent, started_by, name, TOTAL(cpu), "
                      "TOTAL(energy), SUM(mem * w) / SUM(CASE WHEN mem IS NOT NULL THEN w END) "
                      "FROM (") +
          std::string(detail::kPerTick) +
          ") GROUP BY session, project, agent, started_by, name"));
      detail::bind_range(q, start, until, now);
      while (q.step()) {
        rows.push_back(ProcessUsageRow{detail::read_key(q), q.text(4), q.real(5), q.real(6),
                                       q.opt_real(7).value_or(0)});
      }
    }
    std::map<SessionKey, double> memory;
    {
      auto q = c.prepare(detail::with_tiered(
          "SELECT session, project, agent, started_by, SUM(m * w) / SUM(w) FROM ("
          "SELECT session, project, agent, started_by, ts, TOTAL(mem) AS m, MAX(w) AS w "
          "FROM (TIERED) GROUP BY session, project, agent, started_by, ts"
          ") GROUP BY session, project, agent, started_by"));
      detail::bind_range(q, start, until, now);
      while (q.step()) memory[detail::read_key(q)] = q.opt_real(4).value_or(0);
    }
    const double covered =
        observed > 0 ? observed : static_cast<double>(tiers::saturating_sub(until, start));
    return sessions::SessionUsage{start, until, observed,
                                  assemble(rows, memory, limit, agent_only, covered)};
  });
}

}  // namespace session_usage

Reply<sessions::SessionUsage> Storage::get_session_usage(std::uint64_t since, std::uint64_t until,
                                                         std::size_t limit, std::uint64_t now,
                                                         bool agent_only) {
  return call<sessions::SessionUsage>([=](Connection& c) {
    return lift(session_usage::usage(c, since, until, limit, now, agent_only));
  });
}

}  // namespace ondac::storage
