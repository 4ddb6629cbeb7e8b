#pragma once
// The texts and shares of the Usage tab: the mean figures of apps and work sessions, and the rows
// of the energy-by-class chart. A figure that is not a finite number reads "—"; a byte count that
// does not fit 64 bits shows as the largest one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondara/model/wire/history_records.hpp"
#include "ondara/model/wire/service_records.hpp"

namespace ondara::model::usage_views {

inline constexpr std::string_view kDash = "—";

// A mean byte count as whole bytes: the fraction dropped, zero and below as 0, 2^64 and above as
// the largest count; none when it is not a finite number.
std::optional<std::uint64_t> whole_bytes(double value);
// The byte count as the app writes bytes ("0" for zero and below), or "—".
std::string memory_text(double value);
// "%.<decimals>f" of the value, or "—" when it is not finite.
std::string fixed(double value, int decimals);
// "%.1f W" of the value, or "—" when it is not finite or not measured.
std::string session_watts(double watts, bool measured);

// Every word with its first letter upper case and the rest lower case ("foreground" → "Foreground",
// "BACKGROUND task" → "Background Task"); letters outside ASCII are kept as they are.
std::string capitalized_words(std::string_view text);

// One row of the energy-by-class chart.
struct ClassRow {
  std::string label;       // the class, each word capitalised
  std::string watts;       // "3.00 W", or "—" where energy is not measured or not a number
  std::string share_text;  // "75%", or "—" where energy is not measured
  double share = 0;        // 0 to 1: the bar's part of the available width
  std::string apps;        // "4 apps"
  bool operator==(const ClassRow&) const = default;
};

// The rows by power, largest first (absent or non-finite as 0; equal powers keep the reply's order),
// each share its part of the summed power, clamped to [0, 1] and 0 while that sum is not above 0.
// Without per-process energy (`measured` false) every power and share reads "—" and every share is 0.
std::vector<ClassRow> class_rows(const std::vector<ClassBreakdown>& breakdown, bool measured);

// The order of the Apps list, which shows mean cores then memory: by cores, then memory, both
// largest first (not a number as 0; equal ones keep the reply's order). Indices into `series`.
std::vector<std::size_t> apps_order(const std::vector<TopConsumerSeries>& series);
// The order of the Top Consumers bars, which show the average score: largest first (not a number
// as 0; equal ones keep the reply's order).
std::vector<std::size_t> score_order(const std::vector<TopConsumerSeries>& series);
// The order of the Sessions list and of a session's processes, which show mean cores then memory
// as the Apps list does.
std::vector<std::size_t> sessions_order(const std::vector<SessionRow>& sessions);
std::vector<std::size_t> session_processes_order(const std::vector<SessionProcess>& processes);

}  // namespace ondara::model::usage_views
