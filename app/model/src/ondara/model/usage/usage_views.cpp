/*
 * Prepares usage figures for display: number texts, the rows of the class table, and the orders in
 * which apps, sessions and processes are listed. Numbers that are not finite show as a dash in the
 * texts, but count as 0 in sums and sort keys through finite_or_zero. The order functions share
 * usage_order and return positions in the caller's list, which stays untouched; the positions are
 * valid just as long as that list keeps its order.
 */
#include "ondara/model/usage/usage_views.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "ondara/model/kit/format.hpp"

namespace ondara::model::usage_views {
namespace {

// Sort keys need this: NaN compares false with everything, which breaks the ordering
// std::stable_sort relies on.
double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }

double class_watts(const ClassBreakdown& row) {
  return row.energy_watts ? finite_or_zero(*row.energy_watts) : 0.0;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// Converting a double outside the 64-bit range is undefined, so the range checks must come before
// the cast. Negative values become 0 and fractions are cut off: 1023.9 gives 1023.
std::optional<std::uint64_t> whole_bytes(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (value <= 0) return 0;
  // 2^64 is the first double that no 64-bit count can hold.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::string memory_text(double value) {
  const auto bytes = whole_bytes(value);
  return bytes ? format::bytes(*bytes) : std::string(kDash);
}

// `decimals` must not be negative, as fmt throws on a negative precision.
std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return std::string(kDash);
  return fmt::format("{:.{}f}", value, decimals);
}

std::string session_watts(double watts, bool measured) {
  if (!measured || !std::isfinite(watts)) return std::string(kDash);
  return fmt::format("{:.1f} W", watts);
}

// Lowers the rest of each word as well: "web BROWSERS" becomes "Web Browsers". A digit counts as
// the start of a word, so "3d tools" becomes "3d Tools".
std::string capitalized_words(std::string_view text) {
  std::string out(text);
  bool word_start = true;
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of characters outside ASCII belong to the word they stand in.
    const bool in_word = is_ascii_alnum(c) || byte >= 0x80;
    if (!in_word) {
      word_start = true;
      continue;
    }
    if (c >= 'a' && c <= 'z' && word_start) c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z' && !word_start) c = static_cast<char>(c - 'A' + 'a');
    // Cleared after both tests, or the letter just raised would be lowered again.
    word_start = false;
  }
  return out;
}

// Sorts pointers into `breakdown`, so the rows are not copied; classes with equal watts keep the
// order they came in. Without a measurement the order still follows the watts, but the texts are
// dashes.
std::vector<ClassRow> class_rows(const std::vector<ClassBreakdown>& breakdown, bool measured) {
  std::vector<const ClassBreakdown*> sorted;
  sorted.reserve(breakdown.size());
  for (const auto& row : breakdown) sorted.push_back(&row);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ClassBreakdown* a, const ClassBreakdown* b) { return class_watts(*a) > class_watts(*b); });
  const double total = std::accumulate(breakdown.begin(), breakdown.end(), 0.0,
                                       [](double sum, const ClassBreakdown& row) { return sum + class_watts(row); });
  // Finite watts can still add up to infinity. In that case, or with a total of 0, the shares
  // become 0.
  const bool usable_total = std::isfinite(total) && total > 0;

  std::vector<ClassRow> out;
  out.reserve(sorted.size());
  for (const auto* row : sorted) {
    ClassRow r;
    r.label = capitalized_words(row->class_label);
    r.apps = fmt::format("{} apps", row->process_count);
    if (measured) {
      const double watts = class_watts(*row);
      // 3 W of 12 W gives 0.25, shown as "25%". The clamp turns a negative reading into a share of
      // 0.
      const double share = usable_total ? std::clamp(watts / total, 0.0, 1.0) : 0.0;
      r.share = std::isfinite(share) ? share : 0.0;
      // No reading at all is written as "0.00 W"; the dash marks a reading that is present but not
      // finite.
      const bool known = !row->energy_watts || std::isfinite(*row->energy_watts);
      r.watts = known ? fmt::format("{:.2f} W", watts) : std::string(kDash);
      r.share_text = fmt::format("{:.0f}%", r.share * 100);
    } else {
      r.watts = std::string(kDash);
      r.share_text = std::string(kDash);
    }
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

// Sorts positions instead of rows, largest key first, with ties in list order: keys 1, 3, 3 give
// 1, 2, 0.
template <class Row, class Key>
std::vector<std::size_t> usage_order(const std::vector<Row>& series, Key key) {
  std::vector<std::size_t> order(series.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key(series[a]) > key(series[b]); });
  return order;
}

}  // namespace

std::vector<std::size_t> apps_order(const std::vector<TopConsumerSeries>& series) {
  return usage_order(series, [](const TopConsumerSeries& s) {
    // Pairs compare their first parts first, so memory only decides between apps with equal cores.
    return std::pair(finite_or_zero(s.cores), finite_or_zero(s.memory_bytes));
  });
}

std::vector<std::size_t> score_order(const std::vector<TopConsumerSeries>& series) {
  return usage_order(series, [](const TopConsumerSeries& s) { return finite_or_zero(s.average_score()); });
}

// Ranks by the same keys as apps_order, so the session list and the app list follow one rule.
std::vector<std::size_t> sessions_order(const std::vector<SessionRow>& sessions) {
  return usage_order(sessions, [](const SessionRow& s) {
    return std::pair(finite_or_zero(s.cores), finite_or_zero(s.memory_bytes));
  });
}

std::vector<std::size_t> session_processes_order(const std::vector<SessionProcess>& processes) {
  return usage_order(processes, [](const SessionProcess& p) {
    return std::pair(finite_or_zero(p.cores), finite_or_zero(p.memory_bytes));
  });
}

}  // namespace ondara::model::usage_views
