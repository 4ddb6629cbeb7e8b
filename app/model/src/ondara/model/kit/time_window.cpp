/*
 * Answers every question about a history window from one constant table, in which a single row
 * holds the window's name, label, duration and bucket length.
 */
#include "ondara/model/kit/time_window.hpp"

namespace ondara::model {
namespace {

struct Row {
  std::string_view raw, label;
  double duration;
  std::int64_t bucket;
};
// Rows stand in the order of the enumerators, because row() uses the enum value as the index. A
// window added or moved in only one of the two would read another's row.
constexpr Row kRows[] = {{"LastHour", "1h", 3600, 60},
                         {"Last6Hours", "6h", 21600, 300},
                         {"Last24Hours", "24h", 86400, 900},
                         {"Last7Days", "7d", 604800, 3600}};

const Row& row(TimeWindow w) { return kRows[static_cast<std::size_t>(w)]; }

}  // namespace

std::string_view raw_value(TimeWindow w) { return row(w).raw; }
std::string_view label(TimeWindow w) { return row(w).label; }
double duration_secs(TimeWindow w) { return row(w).duration; }
std::int64_t bucket_secs(TimeWindow w) { return row(w).bucket; }

std::optional<TimeWindow> time_window_from_raw(std::string_view raw) {
  for (const auto w : kTimeWindows) {
    if (row(w).raw == raw) return w;
  }
  return std::nullopt;
}

std::pair<double, double> date_domain(TimeWindow w, double now_unix_secs) {
  return {now_unix_secs - duration_secs(w), now_unix_secs};
}

}  // namespace ondara::model
