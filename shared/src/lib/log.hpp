#pragma once
// Leveled log events with a target (the module path that emits them, e.g.
// "ondacd::monitor::sampler") and named fields, one line per event on standard error. A filter of
// "target=level" directives decides what is shown. Kept free of the logging library's headers.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A failure that a pass or a tick can meet again and again, said once: when it first happens and
// whenever its text changes, then one INFO line when the readings come back. One owner uses it
// (it is not locked).
class Repeated {
 public:
  // Logs `text` at `level` unless it is the text of the failure already said; true when it logged.
  bool failed(Level level, std::string_view target, std::string_view text, std::initializer_list<Field> fields = {});
  // After a failure was said, logs `text` at INFO once; true when it logged.
  bool recovered(std::string_view target, std::string_view text);
  bool failing() const { return last_.has_value(); }

 private:
  std::optional<std::string> last_;
};

// Captured events: while one `Capture` lives, every event that passes the filter is also kept in it
// (for tests counting what a component logs). A newer capture hides an older one until it ends.
struct CapturedEvent {
  Level level = Level::Info;
  std::string target;
  std::string text;  // the message and its fields, as written after "LEVEL target: "
};

class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<CapturedEvent> events() const;
  // How many captured events' texts hold `needle`.
  std::size_t count(std::string_view needle) const;

  // Used by the writer.
  void keep(CapturedEvent event);

 private:
  struct Held;
  std::unique_ptr<Held> held_;
  Capture* previous_;
};

}  // namespace ondac::log
