#pragma once
// The "Key:<tab>value" files of a process (status and io), its statm line and the swaps list.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ondac::sys::parse {

struct StatusFields {
  std::optional<std::uint32_t> effective_uid;  // second number of "Uid:"
  std::optional<std::uint64_t> vm_size_bytes;
  std::optional<std::uint64_t> vm_rss_bytes;
  std::optional<std::uint64_t> rss_anon_bytes;
  std::optional<std::uint64_t> vm_swap_bytes;
  std::optional<std::uint64_t> voluntary_switches;
  std::optional<std::uint64_t> involuntary_switches;
  std::optional<char> state;
  bool operator==(const StatusFields&) const = default;
};

// Unknown keys are skipped; a value that does not read leaves its member absent. Sizes are given
// in kB by the kernel and returned in bytes.
StatusFields parse_status(std::string_view text);

struct IoFields {
  std::optional<std::uint64_t> rchar;
  std::optional<std::uint64_t> wchar;
  std::optional<std::uint64_t> read_bytes;
  std::optional<std::uint64_t> write_bytes;
  bool operator==(const IoFields&) const = default;
};

IoFields parse_io(std::string_view text);

// The statm line, "size resident shared text lib data dt", in pages. The kernel fills it from the
// same memory counters as the status file's VmSize, VmRSS and RssAnon (resident less shared).
struct StatmPages {
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  std::uint64_t shared = 0;
  bool operator==(const StatmPages&) const = default;
};

// None when the line does not start with three numbers or shared exceeds resident.
std::optional<StatmPages> parse_statm(std::string_view text);

// Whether the swaps list names a swap area (a line after its heading); none for a text that is
// not such a list (no heading).
std::optional<bool> lists_swap_area(std::string_view text);

// Calls on_line(key, value) for each "key: value" line; the value has its blanks trimmed.
template <class F>
void for_each_key_value(std::string_view text, F&& on_line) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
      value.remove_suffix(1);
    }
    on_line(line.substr(0, colon), value);
  }
}

// The leading decimal number of a value ("1234 kB" gives 1234).
std::optional<std::uint64_t> leading_number(std::string_view value);

}  // namespace ondac::sys::parse
