#pragma once
// Which processes' disk activity rose and fell with one consumer (a scanner's summed CPU) over a
// list of time buckets: Pearson correlation of stored series, a co-movement, not a proof of cause.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ondac::daemon::monitor::correlation {

// Bucket start -> value; a missing bucket counts as 0.
using Series = std::map<std::uint64_t, double>;
using SeriesByName = std::map<std::string, Series>;

struct Suspect {
  std::string name;
  double correlation = 0;  // in [0.3, 1]
  double mean_disk_bytes_per_sec = 0;
  bool operator==(const Suspect&) const = default;
};

// The sum of the listed names' series (a name listed twice counts twice).
Series combined(const SeriesByName& by_name, const std::vector<std::string>& names);

// The names whose series correlates with `consumer` by at least 0.3 over `buckets`, best first,
// at most `limit`; none with fewer than 6 buckets. Names in `leave_out` are never listed.
std::vector<Suspect> suspects(const Series& consumer, const SeriesByName& candidates,
                              const std::vector<std::string>& leave_out, const std::vector<std::uint64_t>& buckets,
                              std::size_t limit);

}  // namespace ondac::daemon::monitor::correlation
