/*
 * Keeps byte counts per process and remote address in five-minute buckets, and answers with totals
 * over a range or with the pairs seen lately. `store` brings each address to one spelling before
 * it becomes part of the row's key, and `totals` and `pairs` group by that stored text. The
 * `Storage` methods wrap these functions in closures that own their arguments and pass them to
 * `call`.
 */
#include "storage/host_traffic.hpp"

#include <arpa/inet.h>

#include "storage/mod.hpp"
#include "storage/sqlite.hpp"

namespace ondac::storage {
namespace host_traffic {

// Parses and prints the address again, so that upper-case or uncompressed IPv6 spellings share one
// row. Text that is neither family is kept as it came. An IPv4-mapped IPv6 address stays IPv6 and
// counts apart from the plain IPv4 one.
std::string canonical_address(std::string_view text) {
  const std::string s(text);  // inet_pton wants a terminated string
  char out[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1 && inet_ntop(AF_INET, &v4, out, sizeof out)) {
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1 && inet_ntop(AF_INET6, &v6, out, sizeof out)) {
    return out;
  }
  return s;
}

Result<std::monostate, SqliteError> store(Connection& c, const std::vector<HostTrafficRow>& rows,
                                          std::uint64_t bucket) {
  return guarded<std::monostate>([&] {
    Transaction tx(c);
    // Counts add to the stored row, so storing a batch twice doubles it. When an addition passes
    // 2^63 - 1 SQLite turns the result into a float, and MIN brings back the integer limit.
    auto q = c.cached(
        "INSERT INTO host_traffic_5m (bucket, process, remote_ip, bytes_in, bytes_out) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (bucket, process, remote_ip) DO UPDATE SET "
        "bytes_in = MIN(bytes_in + excluded.bytes_in, 9223372036854775807), "
        "bytes_out = MIN(bytes_out + excluded.bytes_out, 9223372036854775807)");
    for (const auto& row : rows) {
      // SQLite refuses new bindings on a statement that has been stepped until it is reset.
      q.reset();
      q.bind_uint_clamped(1, bucket)
          .bind_text(2, row.process)
          .bind_text(3, canonical_address(row.remote_ip))
          .bind_uint_clamped(4, row.bytes_in)
          .bind_uint_clamped(5, row.bytes_out)
          .run();
    }
    tx.commit();
    return std::monostate{};
  });
}

Result<std::vector<HostTrafficTotal>, SqliteError> totals(Connection& c,
                                                          const std::optional<std::string>& process,
                                                          std::uint64_t since, std::uint64_t until,
                                                          std::uint64_t limit) {
  return guarded<std::vector<HostTrafficTotal>>([&] {
    auto q = c.cached(
        // Summed in floating point: an integer SUM fails the query past 2^63 and the stored
        // counts are clamped there, so a week of clamped buckets must still answer.
        "SELECT process, remote_ip, TOTAL(bytes_in) AS bin, TOTAL(bytes_out) AS bout "
        "FROM host_traffic_5m WHERE bucket + ?1 > ?2 AND bucket <= ?3 "
        "AND (?4 IS NULL OR process = ?4) GROUP BY process, remote_ip "
        "ORDER BY bin + bout DESC, process, remote_ip LIMIT ?5");
    // 300 is the bucket length in seconds: since = 1000 takes bucket 900 whole, as it ends at
    // 1200. An absent process binds NULL, which switches the filter off.
    q.bind_int(1, 300)
        .bind_uint_clamped(2, since)
        .bind_uint_clamped(3, until)
        .bind_opt_text(4, process)
        .bind_uint_clamped(5, limit);
    std::vector<HostTrafficTotal> out;
    while (q.step()) {
      // Floating-point totals are exact only up to 2^53 bytes; larger ones may be rounded.
      out.push_back(HostTrafficTotal{q.text(0), q.text(1), q.opt_truncated(2).value_or(0),
                                     q.opt_truncated(3).value_or(0)});
    }
    return out;
  });
}

// Unlike `totals`, this leaves out a bucket that began before `since`: 1000 excludes bucket 900.
// Each pair comes once, with its latest bucket, in no set order.
Result<std::vector<HostPair>, SqliteError> pairs(Connection& c, std::uint64_t since) {
  return guarded<std::vector<HostPair>>([&] {
    auto q = c.cached(
        "SELECT process, remote_ip, MAX(bucket) FROM host_traffic_5m WHERE bucket >= ?1 "
        "GROUP BY process, remote_ip");
    q.bind_uint_clamped(1, since);
    std::vector<HostPair> out;
    while (q.step()) out.push_back(HostPair{q.text(0), q.text(1), q.opt_truncated(2).value_or(0)});
    return out;
  });
}

}  // namespace host_traffic

Reply<Done> Storage::store_host_traffic(std::vector<HostTrafficRow> rows, std::uint64_t bucket) {
  return call<Done>([rows = std::move(rows), bucket](Connection& c) {
    return lift(host_traffic::store(c, rows, bucket));
  });
}

Reply<std::vector<HostTrafficTotal>> Storage::get_host_traffic(std::optional<std::string> process,
                                                              std::uint64_t since,
                                                              std::uint64_t until,
                                                              std::uint64_t limit) {
  return call<std::vector<HostTrafficTotal>>(
      [process = std::move(process), since, until, limit](Connection& c) {
        return lift(host_traffic::totals(c, process, since, until, limit));
      });
}

Reply<std::vector<HostPair>> Storage::host_pairs(std::uint64_t since) {
  return call<std::vector<HostPair>>(
      [since](Connection& c) { return lift(host_traffic::pairs(c, since)); });
}

}  // namespace ondac::storage
