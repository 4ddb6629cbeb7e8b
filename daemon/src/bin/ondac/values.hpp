#pragma once
// Values of the command line that are checked and converted before anything is sent: the closed
// word sets, the report span of `sessions`, and decimal integers.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace ondac::cli {

// A word typed on the command line and what it stands for. The parser compares in table order;
// letter case matters.
template <class T>
struct Word {
  std::string_view typed;
  T value;
};

enum class ActArg { Background, Foreground, Terminate, Pause, Resume, StopBackup, Purge };
enum class Switch { On, Off };
enum class WindowArg { LastHour, Last6Hours, Last24Hours, Last7Days };

inline constexpr std::array<Word<ActArg>, 7> kActWords{{
    {"background", ActArg::Background},
    {"foreground", ActArg::Foreground},
    {"terminate", ActArg::Terminate},
    {"pause", ActArg::Pause},
    {"resume", ActArg::Resume},
    {"stop-backup", ActArg::StopBackup},
    {"purge", ActArg::Purge},
}};
inline constexpr std::array<Word<Switch>, 2> kSwitchWords{
    {{"on", Switch::On}, {"off", Switch::Off}}};
inline constexpr std::array<Word<WindowArg>, 4> kWindowWords{{
    {"1h", WindowArg::LastHour},
    {"6h", WindowArg::Last6Hours},
    {"24h", WindowArg::Last24Hours},
    {"7d", WindowArg::Last7Days},
}};

// The action name the daemon takes ("stop_backup" for "stop-backup").
std::string_view wire_name(ActArg action);
// The shared TimeWindow name ("LastHour", ...) and the span it stands for in seconds.
std::string_view time_window_name(WindowArg window);
std::uint64_t span_secs(WindowArg window);

template <class T, std::size_t N>
const Word<T>* find_word(const std::array<Word<T>, N>& words, std::string_view typed) {
  for (const auto& w : words) {
    if (w.typed == typed) return &w;
  }
  return nullptr;
}

// How far back a report looks: a number with s, m, h or d, from 1m to 7d. Reads the unit first.
Result<std::uint64_t, std::string> parse_span(std::string_view text);

// Decimal integers as typed: an optional sign ("+", and "-" for signed types) and ASCII digits
// only, so "010" is ten and "0x10" is refused. The error is the reason shown to the user.
Result<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t min,
                                                  std::uint64_t max);
Result<std::int64_t, std::string> parse_signed(std::string_view text, std::int64_t min,
                                               std::int64_t max);

}  // namespace ondac::cli
