#include "lib/push.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "lib/json_sink.hpp"
#include "lib/json_text.hpp"

namespace ondac {

namespace {

// Bytes written as they stand: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> kPushPlainByte = [] {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x80; ++b) plain[static_cast<std::size_t>(b)] = b != '"' && b != '\\';
  return plain;
}();

// Whether a string is written as it stands. The general writer would copy such a string byte by
// byte to the same text.
// Eight bytes at a time: none at or above 0x80, below 0x20, a quote or a backslash (each test is
// exact for "any byte").
bool push_plain(std::string_view value) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const char* p = value.data();
  std::size_t n = value.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t x = 0;
    std::memcpy(&x, p, sizeof x);
    const std::uint64_t quote = x ^ (kOnes * '"');
    const std::uint64_t slash = x ^ (kOnes * '\\');
    const std::uint64_t refused =
        x | ((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash);
    if ((refused & kHighs) != 0) return false;
  }
  for (; n > 0; ++p, --n) {
    if (!kPushPlainByte[static_cast<unsigned char>(*p)]) return false;
  }
  return true;
}

// The text of a line being written: a buffer with its length kept apart from the string's, so
// that each byte, number or name is stored in place with one bounds check and no call into the
// string's out-of-line members (the costliest part of writing a snapshot line was appending its
// commas, quotes and colons one call at a time).
class PushText {
 public:
  explicit PushText(std::size_t expected) { buf_.resize(expected); }

  // Room for `n` more bytes at the end of the text.
  char* room(std::size_t n) {
    if (n > buf_.size() - len_) buf_.resize(std::max(buf_.size() * 2, len_ + n));
    return buf_.data() + len_;
  }
  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    len_ += text.size();
  }
  void put_quoted(std::string_view text) {
    char* p = room(text.size() + 2);
    *p++ = '"';
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '"';
    len_ += text.size() + 2;
  }
  // Ends the text at `end`, a point inside the room last asked for.
  void advance_to(const char* end) { len_ = static_cast<std::size_t>(end - buf_.data()); }

  std::string take() && {
    buf_.resize(len_);
    return std::move(buf_);
  }

 private:
  std::string buf_;  // buf_.size() is the room; the text is its first len_ bytes
  std::size_t len_ = 0;
};

// Text of the notification lines: the same compact text as TextWriter, written for the lines that
// go out every pass (a process snapshot holds every process): plain strings are copied whole, and
// the text starts with room for a line as long as the last one and its newline.
class PushLineWriter final : public JsonSink {
 public:
  explicit PushLineWriter(std::size_t expected) : out_(expected) {}

  void begin_object() override {
    separate();
    out_.put('{');
    need_comma_ = false;
  }
  void end_object() override {
    out_.put('}');
    need_comma_ = true;
  }
  void begin_array() override {
    separate();
    out_.put('[');
    need_comma_ = false;
  }
  void end_array() override {
    out_.put(']');
    need_comma_ = true;
  }
  void key(std::string_view name) override {
    separate();
    put_string(name);
    out_.put(':');
    need_comma_ = false;
  }
  void null() override {
    separate();
    out_.put("null");
    need_comma_ = true;
  }
  void boolean(bool value) override {
    separate();
    out_.put(value ? std::string_view("true") : std::string_view("false"));
    need_comma_ = true;
  }
  void integer(std::int64_t value) override {
    separate();
    char* p = out_.room(24);  // 24 bytes always hold a 64-bit integer
    out_.advance_to(std::to_chars(p, p + 24, value).ptr);
    need_comma_ = true;
  }
  void unsigned_integer(std::uint64_t value) override {
    separate();
    char* p = out_.room(24);
    out_.advance_to(std::to_chars(p, p + 24, value).ptr);
    need_comma_ = true;
  }
  void number(double value) override {
    separate();
    scratch_.clear();
    json::append_double(scratch_, value);
    out_.put(scratch_);
    need_comma_ = true;
  }
  void string(std::string_view value) override {
    separate();
    put_string(value);
    need_comma_ = true;
  }

  std::string take() && { return std::move(out_).take(); }

 private:
  void separate() {
    if (need_comma_) out_.put(',');
  }
  void put_string(std::string_view value) {
    if (push_plain(value)) {
      out_.put_quoted(value);
    } else {
      scratch_.clear();
      json::append_string(scratch_, value);
      out_.put(scratch_);
    }
  }
  PushText out_;
  std::string scratch_;  // a number or an escaped string, before it is copied in
  bool need_comma_ = false;
};

// Length of the last notification line written, per method kind: the next one is about as long.
std::atomic<std::size_t> push_last_length[8];

std::size_t push_expected(std::size_t slot) {
  const std::size_t last = push_last_length[slot].load(std::memory_order_relaxed);
  return last == 0 ? 256 : last + last / 16 + 64;
}

std::string push_write(std::size_t slot, std::string_view method, const std::function<void(JsonSink&)>& write_params) {
  PushLineWriter w(push_expected(slot));
  w.begin_object();
  w.key("jsonrpc");
  w.string("2.0");
  w.key("method");
  w.string(method);
  w.key("params");
  write_params(w);
  w.end_object();
  std::string text = std::move(w).take();
  push_last_length[slot].store(text.size(), std::memory_order_relaxed);
  return text;
}

constexpr std::size_t kPushOtherSlot = 7;

std::string push_event_line(const PushEvent& event) {
  return push_write(static_cast<std::size_t>(event.kind()), event.method(), [&](JsonSink& s) {
    std::visit(
        [&](const auto& payload) {
          using T = std::decay_t<decltype(payload)>;
          if constexpr (std::is_same_v<T, ProcessSnapshotList>) {
            if (payload) {
              put(s, *payload);
            } else {
              s.begin_array();
              s.end_array();
            }
          } else {
            put(s, payload);
          }
        },
        event.payload);
  });
}

// The lines of the last process snapshots written. Every subscriber is sent the same list each
// pass, and a list never changes once shared: it is written once and its bytes shared by all. Two
// are kept so that a subscriber a pass behind does not have the current one written again.
struct PushSnapshotLines {
  struct Entry {
    // Compared by owner, not by address: a new list at a freed one's address is another list.
    std::weak_ptr<const std::vector<ScoredProcess>> list;
    SharedLine line;
  };
  std::mutex mutex;
  std::array<Entry, 2> entries;  // the most recently used first
};

PushSnapshotLines& push_snapshot_lines() {
  static PushSnapshotLines cache;
  return cache;
}

bool push_same_list(const std::weak_ptr<const std::vector<ScoredProcess>>& kept, const ProcessSnapshotList& list) {
  return !kept.expired() && !kept.owner_before(list) && !list.owner_before(kept);
}

}  // namespace

std::string notification_line(std::string_view method,
                              const std::function<void(JsonSink&)>& write_params) {
  return push_write(kPushOtherSlot, method, write_params);
}

SharedLine share_line(std::string text) {
  text += '\n';
  return std::make_shared<const std::string>(std::move(text));
}

SharedLine shared_notification_line(const PushEvent& event) {
  const auto* list = std::get_if<ProcessSnapshotList>(&event.payload);
  if (!list || !*list) return share_line(push_event_line(event));
  auto& cache = push_snapshot_lines();
  {
    std::lock_guard lock(cache.mutex);
    for (std::size_t i = 0; i < cache.entries.size(); ++i) {
      if (!push_same_list(cache.entries[i].list, *list)) continue;
      std::rotate(cache.entries.begin(), cache.entries.begin() + static_cast<std::ptrdiff_t>(i),
                  cache.entries.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return cache.entries.front().line;
    }
  }
  // Written outside the lock; two connections at once may both write it, and the later one is kept.
  SharedLine line = share_line(push_event_line(event));
  std::lock_guard lock(cache.mutex);
  std::rotate(cache.entries.begin(), cache.entries.end() - 1, cache.entries.end());
  cache.entries.front() = {*list, line};
  return line;
}

std::string notification_line(const PushEvent& event) {
  if (!std::holds_alternative<ProcessSnapshotList>(event.payload)) return push_event_line(event);
  const SharedLine line = shared_notification_line(event);
  return line->substr(0, line->size() - 1);
}

std::string notification_line(const diagnose::DiagnoseEvent& event) {
  return notification_line(kDiagnoseEventMethod, [&](JsonSink& s) { put(s, event); });
}

}  // namespace ondac
