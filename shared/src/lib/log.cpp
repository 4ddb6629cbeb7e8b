#include "lib/log.hpp"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

namespace ondac::log {
namespace {

struct Directive {
  std::string target;  // empty: every target
  Level level;
};

std::optional<Level> level_from(std::string_view text) {
  struct Name {
    std::string_view name;
    Level level;
  };
  static constexpr Name kNames[] = {{"trace", Level::Trace}, {"debug", Level::Debug},
                                    {"info", Level::Info},   {"warn", Level::Warn},
                                    {"error", Level::Error}, {"off", Level::Off}};
  for (const auto& n : kNames) {
    if (text.size() == n.name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != n.name[i]) same = false;
      }
      if (same) return n.level;
    }
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_target(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Reads the directives; `valid` (when given) tells whether every one of them was readable.
std::vector<Directive> parse(std::string_view spec, bool* valid = nullptr) {
  if (valid) *valid = true;
  auto reject = [&] {
    if (valid) *valid = false;
  };
  std::vector<Directive> out;
  while (!spec.empty()) {
    const auto comma = spec.find(',');
    std::string_view part = trim(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (part.empty()) continue;
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto l = level_from(part)) {
        out.push_back({"", *l});
      } else {
        if (!is_target(part)) reject();
        out.push_back({std::string(part), Level::Trace});  // a bare target: everything of it
      }
      continue;
    }
    const std::string_view target = trim(part.substr(0, eq));
    if (auto l = level_from(trim(part.substr(eq + 1))); l && is_target(target)) {
      out.push_back({std::string(target), *l});
    } else {
      reject();
    }
  }
  if (out.empty()) reject();
  return out;
}

bool covers(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

constexpr std::string_view kLevelText[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR", ""};

// One line as every event is written: the level, the target, the message, then the fields.
std::string compose_line(Level level, std::string_view target, std::string_view message,
                         std::initializer_list<Field> fields);

// Standard error as the log sees it: a line goes out only when it can go now. A pipe nobody reads
// (or a terminal held with ^S) must not stop the daemon in the middle of a request, so a line that
// cannot be written at once is dropped and counted, and the next line that can be written is
// preceded by one that says how many were lost. The descriptor's own flags are not touched: it is
// usually shared with the shell or the service manager that started us.
class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t out;
    if (lost_ > 0) {
      // Said in the same write as the line, so that both go or neither.
      const std::string text = compose_line(Level::Warn, "ondacd", "Log lines lost: standard error could not take them",
                                            {{"count", std::to_string(lost_)}});
      formatter_->format(spdlog::details::log_msg(msg.time, msg.source, msg.logger_name, msg.level, text), out);
    }
    formatter_->format(msg, out);
    if (put(std::string_view(out.data(), out.size()))) {
      lost_ = 0;
    } else {
      ++lost_;
    }
  }
  void flush_() override {}

 private:
  // Whether a piece of PIPE_BUF bytes can be written now without waiting: a pipe with a free page
  // takes it whole.
  static bool writable_now() {
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 1 && (p.revents & POLLOUT) != 0 && (p.revents & (POLLERR | POLLNVAL)) == 0;
  }

  // Writes `line` in pieces of at most PIPE_BUF bytes, each only when it can go at once. A line cut
  // short is ended by a line break before the next one, so that no two events share a line.
  bool put(std::string_view line) {
    std::string joined;
    if (cut_) {
      joined.reserve(line.size() + 1);
      joined += '\n';
      joined += line;
      line = joined;
    }
    std::size_t done = 0;
    while (done < line.size()) {
      if (!writable_now()) break;
      const std::size_t piece = std::min<std::size_t>(line.size() - done, PIPE_BUF);
      const ssize_t n = ::write(STDERR_FILENO, line.data() + done, piece);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done == line.size()) {
      cut_ = false;
      return true;
    }
    if (done > 0) cut_ = true;
    return false;
  }

  std::uint64_t lost_ = 0;
  bool cut_ = false;  // the last line written was cut short
};

struct Logger {
  std::shared_mutex mutex;
  std::vector<Directive> directives = parse("ondacd=info");
  std::shared_ptr<spdlog::logger> out;
  std::mutex capture_mutex;
  Capture* capture = nullptr;  // guarded by capture_mutex

  Logger() {
    auto sink = std::make_shared<StderrSink>();
    out = std::make_shared<spdlog::logger>("ondac", std::move(sink));
    out->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc));
    out->set_level(spdlog::level::trace);
    out->flush_on(spdlog::level::trace);
  }
};

Logger& logger() {
  static Logger instance;
  return instance;
}

}  // namespace

void set_filter(std::string_view spec) {
  auto& l = logger();
  std::unique_lock lock(l.mutex);
  l.directives = parse(spec);
}

bool filter_is_valid(std::string_view spec) {
  bool valid = false;
  (void)parse(spec, &valid);
  return valid;
}

bool enabled(Level level, std::string_view target) {
  if (level == Level::Off) return false;
  auto& l = logger();
  std::shared_lock lock(l.mutex);
  const Directive* best = nullptr;
  for (const auto& d : l.directives) {
    if (covers(d.target, target) && (!best || d.target.size() >= best->target.size())) best = &d;
  }
  return best && level >= best->level;
}

namespace {

// One event is one line: control characters in messages and values (a process name, a path, a
// peer's text) are escaped so that nobody can forge or split log lines.
void append_escaped(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (b < 0x20 || b == 0x7f) {
      line += "\\x";
      line += kHex[b >> 4];
      line += kHex[b & 0xF];
    } else {
      line += c;
    }
  }
}

std::string compose_line(Level level, std::string_view target, std::string_view message,
                         std::initializer_list<Field> fields) {
  std::string line;
  line.reserve(64 + message.size());
  line += kLevelText[static_cast<std::size_t>(level)];
  line += ' ';
  line += target;
  line += ": ";
  append_escaped(line, message);
  for (const auto& f : fields) {
    line += ' ';
    line += f.name;
    line += '=';
    append_escaped(line, f.value);
  }
  return line;
}

}  // namespace

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  if (!enabled(level, target)) return;
  const std::string line = compose_line(level, target, message, fields);
  auto& l = logger();
  {
    std::lock_guard lock(l.capture_mutex);
    if (l.capture) {
      const std::size_t head = kLevelText[static_cast<std::size_t>(level)].size() + 1 + target.size() + 2;
      l.capture->keep(CapturedEvent{level, std::string(target), line.substr(head)});
    }
  }
  l.out->log(spdlog::level::info, line);
}

bool Repeated::failed(Level level, std::string_view target, std::string_view text,
                      std::initializer_list<Field> fields) {
  if (last_ && *last_ == text) return false;
  last_ = std::string(text);
  write(level, target, text, fields);
  return true;
}

bool Repeated::recovered(std::string_view target, std::string_view text) {
  if (!last_) return false;
  last_.reset();
  write(Level::Info, target, text);
  return true;
}

struct Capture::Held {
  mutable std::mutex mutex;
  std::vector<CapturedEvent> events;
};

Capture::Capture() : held_(std::make_unique<Held>()) {
  auto& l = logger();
  std::lock_guard lock(l.capture_mutex);
  previous_ = l.capture;
  l.capture = this;
}

Capture::~Capture() {
  {
    auto& l = logger();
    std::lock_guard lock(l.capture_mutex);
    if (l.capture == this) l.capture = previous_;
  }
}

void Capture::keep(CapturedEvent event) {
  std::lock_guard lock(held_->mutex);
  held_->events.push_back(std::move(event));
}

std::vector<CapturedEvent> Capture::events() const {
  std::lock_guard lock(held_->mutex);
  return held_->events;
}

std::size_t Capture::count(std::string_view needle) const {
  std::lock_guard lock(held_->mutex);
  std::size_t n = 0;
  for (const auto& e : held_->events) {
    if (e.text.find(needle) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace ondac::log
