#pragma once
// Leveled log events with a target (the module path that emits them, e.g.
// "ondacd::monitor::sampler") and named fields, one line per event on standard error. A filter of
// "target=level" directives decides what is shown. Kept free of the logging library's headers.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ondac::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error, Off };

struct Field {
  std::string_view name;
  std::string value;
};

// Directives separated by commas: "target=level" (the target and every module below it) or a
// bare "level" for all targets. The longest matching target wins; targets that match nothing
// are hidden. An empty or unreadable directive is skipped. The default is "ondacd=info".
void set_filter(std::string_view spec);
// Whether every directive of `spec` reads as "level", "target" or "target=level" with a known level
// name (targets are letters, digits, '_', '-' and "::"), and at least one is given.
bool filter_is_valid(std::string_view spec);
bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(Level::Error, target, message, fields);
}

}  // namespace ondac::log
