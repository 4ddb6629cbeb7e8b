/*
 * Turns the text of machine-wide kernel files into numbers without copying it. The parsers share
 * one way of working: next_line and read_number take the view by reference and shorten it from the
 * front, so the next call goes on where the last one stopped. What is left in the view after a
 * number lets the caller check the separator. Text that does not fit the expected form gives an
 * absent result, not a partly filled one.
 */
#include "sys/linux/parse/machine.hpp"

#include <charconv>

namespace ondac::sys::parse {
namespace machine_text {

// Without a final newline the whole remainder is the last line and text becomes empty, which ends
// the callers' loops.
std::string_view next_line(std::string_view& text) {
  const auto end = text.find('\n');
  const auto line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  return line;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Reads the number at the front and leaves s at the first character after it: "3,5" gives 3 and
// leaves ",5". On failure only the surrounding blanks are gone from s.
template <class T>
bool read_number(std::string_view& s, T& out) {
  s = trim(s);
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc()) return false;
  s.remove_prefix(static_cast<std::size_t>(ptr - s.data()));
  return true;
}

// "avg10=12.50" in a pressure line.
std::optional<double> avg10_of(std::string_view line) {
  const auto at = line.find("avg10=");
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = line.substr(at + 6);
  double v = 0;
  // The number must end at a blank or at the end of the line, so "12.5x" is refused.
  if (!machine_text::read_number(rest, v) || (!rest.empty() && rest.front() != ' ')) return std::nullopt;
  return v;
}

}  // namespace machine_text

std::optional<Meminfo> parse_meminfo(std::string_view text) {
  Meminfo m;
  struct Field {
    std::string_view name;
    std::uint64_t Meminfo::*member;
    bool required;
  };
  static constexpr Field kFields[] = {
      {"MemTotal", &Meminfo::mem_total, true},        {"MemAvailable", &Meminfo::mem_available, true},
      {"Active", &Meminfo::active, false},            {"Unevictable", &Meminfo::unevictable, false},
      {"SUnreclaim", &Meminfo::s_unreclaim, false},   {"KernelStack", &Meminfo::kernel_stack, false},
      {"PageTables", &Meminfo::page_tables, false},   {"Zswap", &Meminfo::zswap, false},
      {"SwapTotal", &Meminfo::swap_total, true},      {"SwapFree", &Meminfo::swap_free, true},
  };
  unsigned seen_required = 0;
  while (!text.empty()) {
    auto line = machine_text::next_line(text);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto name = line.substr(0, colon);
    for (const auto& f : kFields) {
      // The whole text before the colon must match, so "Active(anon)" does not land in active.
      if (f.name != name) continue;
      auto rest = line.substr(colon + 1);
      std::uint64_t v = 0;
      // A listed value that does not read fails the whole parse, even for an optional field.
      if (!machine_text::read_number(rest, v)) return std::nullopt;
      m.*f.member = v;
      if (f.required) ++seen_required;
    }
  }
  // The 4 must equal the number of rows marked required in kFields; change both together.
  if (seen_required != 4) return std::nullopt;
  return m;
}

std::optional<std::array<double, 3>> parse_loadavg(std::string_view text) {
  std::array<double, 3> v{};
  for (auto& x : v) {
    if (!machine_text::read_number(text, x) || x < 0) return std::nullopt;
  }
  return v;
}

std::optional<std::uint8_t> parse_memory_pressure(std::string_view text) {
  std::optional<double> some;
  std::optional<double> full;
  while (!text.empty()) {
    const auto line = machine_text::next_line(text);
    if (line.starts_with("some ")) some = machine_text::avg10_of(line);
    if (line.starts_with("full ")) full = machine_text::avg10_of(line);
  }
  if (!some) return std::nullopt;
  // The strongest level is tested first: full 12 with some 15 gives 4, not 2. Without a readable
  // full line, some alone decides.
  if ((full && *full >= 10) || *some >= 40) return 4;
  if (*some >= 10) return 2;
  return 1;
}

std::optional<std::uint64_t> parse_zram_used(std::string_view text) {
  std::uint64_t v = 0;
  for (int field = 0; field < 3; ++field) {
    // Each pass overwrites v, so the third field is what remains: "4096 74 12288" gives 12288.
    if (!machine_text::read_number(text, v)) return std::nullopt;
  }
  return v;
}

std::optional<std::uint32_t> parse_cpu_list_count(std::string_view text) {
  text = machine_text::trim(text);
  if (text.empty()) return std::nullopt;
  std::uint32_t count = 0;
  while (!text.empty()) {
    std::uint32_t first = 0;
    if (!machine_text::read_number(text, first)) return std::nullopt;
    std::uint32_t last = first;
    if (!text.empty() && text.front() == '-') {
      text.remove_prefix(1);
      // A reversed range is refused because the unsigned last - first below would wrap.
      if (!machine_text::read_number(text, last) || last < first) return std::nullopt;
    }
    // Both ends of a range count: "0-3,5,7-8" adds 4, 1 and 2 and gives 7.
    count += last - first + 1;
    if (!text.empty()) {
      if (text.front() != ',') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  return count;
}

}  // namespace ondac::sys::parse
