/*
 * Reads a process's status, io and statm texts and the swaps list. The two keyed files go through
 * for_each_key_value, which hands trimmed values to a lambda that picks the known keys, so line
 * order does not matter and one bad value costs only its own member. The statm line is positional
 * and is accepted or refused as a whole.
 */
#include "sys/linux/parse/proc_status.hpp"

#include <charconv>
#include <limits>

namespace ondac::sys::parse {

// The number must be followed by a blank or by nothing: "1234 kB" gives 1234, while "12x", an
// empty value and a number beyond 64 bits give none.
std::optional<std::uint64_t> leading_number(std::string_view value) {
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || ptr == value.data()) return std::nullopt;
  if (ptr != value.data() + value.size() && *ptr != ' ' && *ptr != '\t') return std::nullopt;
  return n;
}

namespace {

std::optional<std::uint64_t> kilobytes(std::string_view value) {
  auto n = leading_number(value);
  // The limit is checked before multiplying, so a size that would not fit in 64 bits as bytes is
  // absent and does not wrap.
  if (!n || *n > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
  return *n * 1024;
}

// "Uid:\treal\teffective\tsaved\tfs": the second number.
std::optional<std::uint32_t> second_number(std::string_view value) {
  const auto sep = value.find_first_of(" \t");
  if (sep == std::string_view::npos) return std::nullopt;
  // The value arrives without leading blanks, so the first separator ends the real uid:
  // "1000\t1001\t1000\t1000" leaves "1001..." once the blanks are dropped.
  auto rest = value.substr(sep);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  auto n = leading_number(rest);
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

}  // namespace

StatusFields parse_status(std::string_view text) {
  StatusFields f;
  // A member whose key does not occur stays absent, as the memory sizes do for kernel threads,
  // which have no such lines. If a key came twice, the later line would win.
  for_each_key_value(text, [&](std::string_view key, std::string_view value) {
    if (key == "Uid") {
      f.effective_uid = second_number(value);
    } else if (key == "VmSize") {
      f.vm_size_bytes = kilobytes(value);
    } else if (key == "VmRSS") {
      f.vm_rss_bytes = kilobytes(value);
    } else if (key == "RssAnon") {
      f.rss_anon_bytes = kilobytes(value);
    } else if (key == "VmSwap") {
      f.vm_swap_bytes = kilobytes(value);
    } else if (key == "voluntary_ctxt_switches") {
      f.voluntary_switches = leading_number(value);
    } else if (key == "nonvoluntary_ctxt_switches") {
      f.involuntary_switches = leading_number(value);
    } else if (key == "State" && !value.empty()) {
      // The value reads like "S (sleeping)"; only the letter is kept. The emptiness test guards
      // front().
      f.state = value.front();
    }
  });
  return f;
}

IoFields parse_io(std::string_view text) {
  IoFields f;
  for_each_key_value(text, [&](std::string_view key, std::string_view value) {
    if (key == "rchar") {
      f.rchar = leading_number(value);
    } else if (key == "wchar") {
      f.wchar = leading_number(value);
    } else if (key == "read_bytes") {
      f.read_bytes = leading_number(value);
    } else if (key == "write_bytes") {
      f.write_bytes = leading_number(value);
    }
  });
  return f;
}

std::optional<StatmPages> parse_statm(std::string_view text) {
  std::uint64_t n[3] = {};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      // Exactly one space must separate the numbers, as from_chars does not skip blanks itself.
      if (p == end || *p != ' ') return std::nullopt;
      ++p;
    }
    auto [next, ec] = std::from_chars(p, end, n[i]);
    if (ec != std::errc() || next == p) return std::nullopt;
    p = next;
  }
  // Checks that the third number really ended here; the later fields are not looked at.
  if (p != end && *p != ' ' && *p != '\n') return std::nullopt;
  // Keeps resident less shared from going below zero: "500 120 80" passes and leaves 40 pages,
  // "500 80 120" is refused.
  if (n[2] > n[1]) return std::nullopt;
  return StatmPages{n[0], n[1], n[2]};
}

std::optional<bool> lists_swap_area(std::string_view text) {
  // "Filename\tType\tSize\tUsed\tPriority\n", then one line per area.
  if (!text.starts_with("Filename")) return std::nullopt;
  const auto end = text.find('\n');
  // A heading without a line end has no area after it, which is a definite no and not an unknown
  // text.
  if (end == std::string_view::npos) return false;
  const auto rest = text.substr(end + 1);
  return rest.find_first_not_of(" \t\n") != std::string_view::npos;
}

}  // namespace ondac::sys::parse
