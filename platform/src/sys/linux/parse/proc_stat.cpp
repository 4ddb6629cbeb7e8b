/*
 * Parses a stat line by position. The parenthesised name is cut out first, because blanks inside
 * it would shift every later field; the rest then goes through one Fields cursor, whose calls must
 * stay in the order of the kernel's field numbers. Fields up to 24 are mandatory and a failure
 * there gives no result, while the scheduling policy much further on is optional.
 */
#include "sys/linux/parse/proc_stat.hpp"

#include <charconv>
#include <limits>

namespace ondac::sys::parse {
namespace {

// Splits blank-separated fields one at a time.
class Fields {
 public:
  explicit Fields(std::string_view text) : rest_(text) {}
  // Returns a view into the original text and leaves rest_ at the separator after it; runs of
  // separators count as one. Absent once only separators are left.
  std::optional<std::string_view> next() {
    std::size_t i = 0;
    while (i < rest_.size() && (rest_[i] == ' ' || rest_[i] == '\n')) ++i;
    if (i == rest_.size()) return std::nullopt;
    std::size_t j = i;
    while (j < rest_.size() && rest_[j] != ' ' && rest_[j] != '\n') ++j;
    auto field = rest_.substr(i, j - i);
    rest_ = rest_.substr(j);
    return field;
  }

 private:
  std::string_view rest_;
};

// Takes the optional straight from Fields::next(), so a missing field and a bad number fail alike.
// The whole field must be consumed: "12x" fails, and so does a number too large for T.
template <class T>
bool read_number(std::optional<std::string_view> field, T& out) {
  if (!field) return false;
  // The kernel prints some unsigned counters through signed formats; a leading '-' on a field we
  // keep unsigned means a value we cannot use, so it fails the parse rather than wrapping.
  auto [ptr, ec] = std::from_chars(field->data(), field->data() + field->size(), out);
  return ec == std::errc() && ptr == field->data() + field->size();
}

}  // namespace

std::optional<StatFields> parse_stat(std::string_view text) {
  StatFields f;
  const auto open = text.find('(');
  // The last ")" closes the name: "12 (a) b) S 1" gives the name "a) b", and the state is read
  // after it.
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  // The temporary Fields is gone after this line, but the field it returned points into text and
  // stays valid.
  if (!read_number(Fields(text.substr(0, open)).next(), f.pid)) return std::nullopt;
  f.comm = std::string(text.substr(open + 1, close - open - 1));

  Fields fields(text.substr(close + 1));
  auto state = fields.next();  // field 3
  if (!state || state->size() != 1) return std::nullopt;
  f.state = (*state)[0];
  std::int64_t ignored = 0;
  std::int64_t cutime = 0;
  std::int64_t cstime = 0;
  std::int64_t num_threads = 0;
  if (!read_number(fields.next(), f.ppid)) return std::nullopt;        // 4
  for (int i = 5; i <= 8; ++i) {                                        // pgrp, session, tty, tpgid
    // Skipped fields must still be numbers. They are read as signed because tpgid is -1 for a
    // process without a terminal.
    if (!read_number(fields.next(), ignored)) return std::nullopt;
  }
  if (!read_number(fields.next(), f.flags)) return std::nullopt;       // 9
  if (!read_number(fields.next(), f.minflt)) return std::nullopt;      // 10
  if (!read_number(fields.next(), f.cminflt)) return std::nullopt;     // 11
  if (!read_number(fields.next(), f.majflt)) return std::nullopt;      // 12
  if (!read_number(fields.next(), f.cmajflt)) return std::nullopt;     // 13
  if (!read_number(fields.next(), f.utime)) return std::nullopt;       // 14
  if (!read_number(fields.next(), f.stime)) return std::nullopt;       // 15
  if (!read_number(fields.next(), cutime)) return std::nullopt;        // 16
  if (!read_number(fields.next(), cstime)) return std::nullopt;        // 17
  if (!read_number(fields.next(), f.priority)) return std::nullopt;    // 18
  if (!read_number(fields.next(), f.nice)) return std::nullopt;        // 19
  if (!read_number(fields.next(), num_threads)) return std::nullopt;   // 20
  if (!read_number(fields.next(), ignored)) return std::nullopt;       // 21 itrealvalue
  if (!read_number(fields.next(), f.starttime)) return std::nullopt;   // 22
  if (!read_number(fields.next(), f.vsize)) return std::nullopt;       // 23
  std::int64_t rss = 0;
  if (!read_number(fields.next(), rss)) return std::nullopt;           // 24
  // These values are read as signed so that a negative one does not fail the parse; it becomes 0
  // instead of wrapping to a huge unsigned number.
  f.cutime = cutime > 0 ? static_cast<std::uint64_t>(cutime) : 0;
  f.cstime = cstime > 0 ? static_cast<std::uint64_t>(cstime) : 0;
  f.rss_pages = rss > 0 ? static_cast<std::uint64_t>(rss) : 0;
  f.num_threads = num_threads > 0 && num_threads <= std::numeric_limits<std::uint32_t>::max()
                      ? static_cast<std::uint32_t>(num_threads)
                      : 0;
  // Fields 25 to 40 are not used; 41 is the scheduling policy.
  for (int i = 25; i <= 40; ++i) {
    // A line that ends before the policy is still a good result, with policy left at 0.
    if (!fields.next()) return f;
  }
  std::uint32_t policy = 0;
  // Read into a local first, since a field such as "5x" would store 5 before it is refused.
  if (read_number(fields.next(), policy)) f.policy = policy;
  return f;
}

}  // namespace ondac::sys::parse
