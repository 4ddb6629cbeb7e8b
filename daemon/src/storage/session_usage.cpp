/*
 * Reports what each work session and its processes used over a time range. `usage` limits the
 * range, runs one query for the sums per process name and one for the memory per session, and
 * passes both results to `assemble`, which does no database work. Both queries add up the edges of
 * the range, read from rows, and its middle, read from running totals, and both get their
 * parameters from `bind_range`.
 */
#include "storage/session_usage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "storage/consumer_usage.hpp"
#include "storage/mod.hpp"
#include "storage/sqlite.hpp"
#include "storage/tiers.hpp"
#include "storage/totals.hpp"

namespace ondac::storage {
namespace session_usage {
namespace detail {

// Per (session key, name): the sums over the range, and the numerator and denominator of the
// tick-weighted mean memory. The partial periods at the range's edges come from the rows, tick by
// tick; the whole periods from the running totals.
const std::string& per_process_sql() {
  static const std::string sql = [] {
    // Formatted twice, once per tier, with that tier's tick query as the inner select;
    // `fmt::runtime` is needed because the pattern is no compile-time constant. Ticks without a
    // memory value add to neither `num` nor `den`, so they do not pull the mean down.
    const std::string per_name =
        "SELECT session, project, agent, started_by, name, TOTAL(cpu) AS cpu, "
        "TOTAL(energy) AS energy, SUM(mem * w) AS num, "
        "SUM(CASE WHEN mem IS NOT NULL THEN w END) AS den FROM ({}) "
        "GROUP BY session, project, agent, started_by, name";
    // Numerators and denominators are added across the parts before dividing. An edge with 400
    // over 2 and totals with 900 over 3 give 1300 / 5 = 260, where averaging the two means would
    // give 250. With no known memory the quotient is NULL.
    return fmt::format(
        "SELECT session, project, agent, started_by, name, TOTAL(cpu), TOTAL(energy), "
        "SUM(num) / SUM(den) FROM ({} UNION ALL {} UNION ALL "
        "SELECT session, project, agent, started_by, name, TOTAL(cpu), TOTAL(energy), SUM(mem), "
        "SUM(mem_ticks) FROM session_name_totals WHERE {} "
        "GROUP BY session, project, agent, started_by, name"
        ") GROUP BY session, project, agent, started_by, name",
        fmt::format(fmt::runtime(per_name),
                    totals::raw_name_ticks(totals::edge_filter("timestamp", "raw"))),
        fmt::format(fmt::runtime(per_name),
                    totals::five_minute_name_ticks(totals::edge_filter("bucket", "agg"))),
        totals::full_filter());
  }();
  return sql;
}

// Per session key: the memory of all its processes summed per tick, averaged over the ticks
// weighted by their length.
const std::string& per_session_memory_sql() {
  // This is not the sum of the per-process means. With two equally long ticks, one process at 100
  // in both and another at 300 in just one, the ticks hold 400 and 100 and the mean is 250, while
  // the separate means add up to 400.
  static const std::string sql = [] {
    const std::string per_key =
        "SELECT session, project, agent, started_by, TOTAL(m * w) AS num, TOTAL(w) AS den "
        "FROM ({}) GROUP BY session, project, agent, started_by";
    return fmt::format(
        "SELECT session, project, agent, started_by, SUM(num) / SUM(den) FROM ({} UNION ALL {} "
        "UNION ALL SELECT session, project, agent, started_by, TOTAL(mem), TOTAL(ticks) "
        "FROM session_tick_totals WHERE {} GROUP BY session, project, agent, started_by"
        ") GROUP BY session, project, agent, started_by",
        fmt::format(fmt::runtime(per_key),
                    totals::raw_session_ticks(totals::edge_filter("timestamp", "raw"))),
        fmt::format(fmt::runtime(per_key),
                    totals::five_minute_session_ticks(totals::edge_filter("bucket", "agg"))),
        totals::full_filter());
  }();
  return sql;
}

// The names "raw" and "agg" must match those given to `edge_filter` in the query builders. Both
// queries are bound here from the same splits, so usage and memory cover the same time.
void bind_range(Connection& c, Statement& q, std::uint64_t start, std::uint64_t end,
                std::uint64_t now) {
  const auto splits = totals::tier_splits(c, start, end, now);
  totals::bind_split(q, "raw", splits.raw);
  totals::bind_split(q, "agg", splits.five_minute);
}

// Relies on both queries selecting session, project, agent and started_by as their first four
// columns, in the order of the tuple.
SessionKey read_key(const Statement& q) { return {q.text(0), q.text(1), q.text(2), q.text(3)}; }

// The standard library has no hash for tuples. Mixing the shifted seed into each step makes the
// result depend on position, so swapping two fields normally changes the hash.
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

// Rows of one session need not be adjacent, as `index` finds the session's entry by its key. It
// holds positions and not pointers, because `out` may move its elements as it grows.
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
      // An empty agent stays an absent optional, which is what the `agent_only` filter tests
      // below.
      if (!std::get<2>(r.key).empty()) s.agent = std::get<2>(r.key);
      s.started_by = std::get<3>(r.key);
      if (auto m = memory.find(r.key); m != memory.end()) s.memory_bytes = m->second;
      out.push_back(std::move(s));
    }
    auto& s = out[it->second];
    // CPU time of 120e9 ns over 60 seconds is 2 cores; 300e9 nJ over the same time is 5 watts.
    const double cores = r.cpu_ns / 1e9 / d;
    const double watts = r.energy_nj / 1e9 / d;
    s.cores += cores;
    s.energy_watts += watts;
    s.processes.push_back(sessions::SessionProcess{r.name, cores, r.memory_bytes, watts});
  }
  for (auto& s : out) {
    // The arguments are swapped to put the highest cores first. `std::strong_order` orders even
    // NaN, which a plain `<` would not, and std::sort needs a consistent order. Sorting must come
    // before the cut so that the busiest processes remain.
    std::sort(s.processes.begin(), s.processes.end(), [](const auto& a, const auto& b) {
      if (const auto c = std::strong_order(b.cores, a.cores); c != 0) return c < 0;
      return a.name < b.name;
    });
    // The session's totals keep the processes cut off here.
    if (s.processes.size() > kMaxProcessesPerSession) s.processes.resize(kMaxProcessesPerSession);
  }
  // Sessions that differ just in agent or starter compare equal here and keep the order in which
  // their rows arrived.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (const auto c = std::strong_order(b.cores, a.cores); c != 0) return c < 0;
    if (a.session != b.session) return a.session < b.session;
    return a.project < b.project;
  });
  // Filtering comes before the limit; the other way round, sessions without an agent would use up
  // places and the result could be too short.
  if (agent_only) std::erase_if(out, [](const auto& s) { return !s.agent; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

Result<sessions::SessionUsage, SqliteError> usage(Connection& c, std::uint64_t since,
                                                  std::uint64_t until, std::size_t limit,
                                                  std::uint64_t now, bool agent_only) {
  return guarded<sessions::SessionUsage>([&] {
    // The range is cut to the last week, and the result carries this start rather than the
    // requested one.
    const std::uint64_t start = std::max(since, tiers::saturating_sub(now, tiers::kWeekSecs));
    const double observed = observed_secs(c, start, until);

    std::vector<ProcessUsageRow> rows;
    {
      auto q = c.prepare(detail::per_process_sql());
      detail::bind_range(c, q, start, until, now);
      while (q.step()) {
        rows.push_back(ProcessUsageRow{detail::read_key(q), q.text(4), q.real(5), q.real(6),
                                       q.opt_real(7).value_or(0)});
      }
    }
    std::map<SessionKey, double> memory;
    {
      auto q = c.prepare(detail::per_session_memory_sql());
      detail::bind_range(c, q, start, until, now);
      while (q.step()) memory[detail::read_key(q)] = q.opt_real(4).value_or(0);
    }
    // Without observed time the length of the range is the divisor, and `assemble` raises it to at
    // least 1 for an empty range. The result still reports the observed value itself, so the
    // caller can see that it was 0.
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
