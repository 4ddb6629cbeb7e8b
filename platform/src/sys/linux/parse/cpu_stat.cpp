/*
 * Turns kernel statistics text into numbers without touching any file. The functions share no
 * state: each takes a view, works through its own copy of it, and reports text it cannot use as an
 * absent result. The processor, boot time and task count parsers each look for their own lines
 * from the start of the text, so they can be called in any order.
 */
#include "sys/linux/parse/cpu_stat.hpp"

#include <array>
#include <charconv>

#include "sys/linux/parse/proc_status.hpp"

namespace ondac::sys::parse {

std::optional<std::vector<CoreTicks>> parse_cpu_lines(std::string_view text) {
  std::vector<CoreTicks> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // The size test must come first because line[3] is read next. The digit test drops the machine
    // line, whose fourth character is a space.
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') continue;
    line.remove_prefix(line.find(' ') == std::string_view::npos ? line.size() : line.find(' '));
    // user nice system idle iowait irq softirq steal guest guest_nice; old kernels stop earlier.
    std::array<std::uint64_t, 10> v{};
    std::size_t count = 0;
    while (count < v.size()) {
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      if (line.empty()) break;
      auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), v[count]);
      // One unreadable number discards the whole result, so a caller never gets a list with a
      // processor silently missing.
      if (ec != std::errc()) return std::nullopt;
      line.remove_prefix(static_cast<std::size_t>(ptr - line.data()));
      ++count;
    }
    if (count < 4) return std::nullopt;
    const auto guest = v[8];
    const auto guest_nice = v[9];
    CoreTicks t;
    // The values are unsigned, so a guest figure above user would wrap to a huge number; it gives
    // 0 instead. User 100 with guest 30 gives 70.
    t.user = v[0] >= guest ? v[0] - guest : 0;
    t.nice = v[1] >= guest_nice ? v[1] - guest_nice : 0;
    t.system = v[2] + v[5] + v[6];
    t.idle = v[3] + v[4];
    out.push_back(t);
  }
  return out;
}

std::optional<std::uint64_t> parse_boot_time(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.substr(0, 6) == "btime ") return leading_number(line.substr(6));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_tasks_created(std::string_view text) {
  // The leading newline ties the key to a line start, so a match needs a line before it.
  constexpr std::string_view kKey = "\nprocesses ";
  const auto at = text.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  auto line = text.substr(at + kKey.size());
  line = line.substr(0, line.find('\n'));
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
  if (ec != std::errc() || ptr != line.data() + line.size()) return std::nullopt;
  return n;
}

std::optional<TaskFigures> parse_load_tasks(std::string_view text) {
  // Three averages, then running/threads, then the last pid.
  for (int field = 0; field < 3; ++field) {
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    text.remove_prefix(space + 1);
  }
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  text.remove_prefix(slash + 1);
  TaskFigures f;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), f.threads);
  // The end test must precede the read of *ptr. For "2/357 12345" the text here is "357 12345",
  // and parsing stops at the space after 357.
  if (ec != std::errc() || ptr == text.data() + text.size() || *ptr != ' ') return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(ptr - text.data()) + 1);
  auto end = text.find_first_of(" \n");
  if (end == std::string_view::npos) end = text.size();
  auto [last, ec2] = std::from_chars(text.data(), text.data() + end, f.last_pid);
  if (ec2 != std::errc() || last != text.data() + end || end == 0) return std::nullopt;
  return f;
}

}  // namespace ondac::sys::parse
