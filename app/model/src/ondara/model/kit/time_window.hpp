#pragma once
// The history windows the views offer, sent to the daemon by name as "window". The span the app
// asks about one moment of a chart with is its own (60, 300, 900, 3600 s), not the daemon's
// bucket length of the same window.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace ondara::model {

enum class TimeWindow { LastHour, Last6Hours, Last24Hours, Last7Days };

inline constexpr TimeWindow kTimeWindows[] = {TimeWindow::LastHour, TimeWindow::Last6Hours,
                                              TimeWindow::Last24Hours, TimeWindow::Last7Days};

std::string_view raw_value(TimeWindow w);  // "LastHour", ...
std::optional<TimeWindow> time_window_from_raw(std::string_view raw);  // exact
std::string_view label(TimeWindow w);      // "1h", "6h", "24h", "7d"
double duration_secs(TimeWindow w);        // 3600, 21600, 86400, 604800
std::int64_t bucket_secs(TimeWindow w);    // 60, 300, 900, 3600
// From `now` minus the window's duration to `now`, both included.
std::pair<double, double> date_domain(TimeWindow w, double now_unix_secs);

}  // namespace ondara::model
