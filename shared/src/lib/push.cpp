#include "lib/push.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include "lib/json_sink.hpp"
#include "lib/json_text.hpp"

namespace ondac {

namespace {

// Whether a string is written as it stands. The general writer would copy such a string byte by
// byte to the same text.
// Eight bytes at a time: none at or above 0x80, below 0x20, a quote or a backslash (each test is
// exact for "any byte"); the last word overlaps the one before it, and a string shorter than a
// word is checked as one word padded with plain bytes.
constexpr std::uint64_t kPushOnes = 0x0101010101010101ull;
constexpr std::uint64_t kPushHighs = 0x8080808080808080ull;

bool push_plain_word(std::uint64_t x) {
  const std::uint64_t quote = x ^ (kPushOnes * '"');
  const std::uint64_t slash = x ^ (kPushOnes * '\\');
  const std::uint64_t refused =
      x | ((x - kPushOnes * 0x20) & ~x) | ((quote - kPushOnes) & ~quote) | ((slash - kPushOnes) & ~slash);
  return (refused & kPushHighs) == 0;
}

std::uint32_t push_load32(const char* p) {
  std::uint32_t x = 0;
  std::memcpy(&x, p, sizeof x);
  return x;
}

bool push_plain(std::string_view value) {
  const char* p = value.data();
  std::size_t n = value.size();
  if (n >= 8) {
    std::uint64_t x = 0;
    for (; n > 8; p += 8, n -= 8) {
      std::memcpy(&x, p, sizeof x);
      if (!push_plain_word(x)) return false;
    }
    std::memcpy(&x, p + n - 8, sizeof x);
    return push_plain_word(x);
  }
  if (n >= 4) {
    // Two four-byte loads that overlap cover every byte.
    return push_plain_word(push_load32(p) | (static_cast<std::uint64_t>(push_load32(p + n - 4)) << 32));
  }
  if (n == 0) return true;
  // The first, middle and last bytes cover every byte of one to three; the rest plain padding.
  const auto byte = [](char c) { return static_cast<std::uint64_t>(static_cast<unsigned char>(c)); };
  const std::uint64_t x = (kPushOnes * 'a' & ~0xFFFFFFull) | byte(p[0]) | (byte(p[n / 2]) << 8) | (byte(p[n - 1]) << 16);
  return push_plain_word(x);
}

// The short texts a line is made of (names, most values), copied in place.
inline void push_copy(char* to, const char* from, std::size_t n) { json_detail::copy_text(to, from, n); }

// The text of a line being written: a buffer with the end of its text kept apart from the
// string's length, so that each byte, number or name is stored in place with one bounds check and
// no call into the string's out-of-line members (the costliest part of writing a snapshot line
// was appending its commas, quotes and colons one call at a time). The writer's state
// (`JsonText`) is open to the member helpers, which write most members inline.
class PushText {
 public:
  // Written into `storage`'s memory (a line no longer sent, or an empty string) when it has room
  // for a line a little longer than the last one of its kind (`last` bytes, 0 for none): a buffer
  // that keeps its size from line to line is neither filled with zeros nor faulted in again.
  // Otherwise a fresh buffer with room to spare, so that it can be reused while lines grow a little.
  PushText(std::string storage, std::size_t last) : buf_(std::move(storage)) {
    if (buf_.capacity() >= last + last / 32 + 64) {
      buf_.resize(buf_.capacity());
    } else {
      buf_ = std::string();
      buf_.resize(last == 0 ? 256 : last + last / 8 + 64);
    }
    text_.at = buf_.data();
    text_.end = buf_.data() + buf_.size();
  }
  PushText(const PushText&) = delete;
  PushText& operator=(const PushText&) = delete;

  JsonText& text() { return text_; }
  const JsonText& text() const { return text_; }

  // Room for `n` more bytes at the end of the text.
  char* room(std::size_t n) {
    if (n > static_cast<std::size_t>(text_.end - text_.at)) [[unlikely]] grow(n);
    return text_.at;
  }
  void put(char c) {
    *room(1) = c;
    ++text_.at;
  }
  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    text_.at += text.size();
  }
  // Ends the text at `end`, a point inside the room last asked for.
  void advance_to(char* end) { text_.at = end; }

  // The text and a newline.
  std::string take_line() && {
    put('\n');
    buf_.resize(static_cast<std::size_t>(text_.at - buf_.data()));
    text_ = {};
    return std::move(buf_);
  }

 private:
  [[gnu::noinline]] void grow(std::size_t n) {
    const auto used = static_cast<std::size_t>(text_.at - buf_.data());
    buf_.resize(std::max(buf_.size() * 2, used + n));
    text_.at = buf_.data() + used;
    text_.end = buf_.data() + buf_.size();
  }

  std::string buf_;  // buf_.size() is the room; the text runs from its start to text_.at
  JsonText text_;
};

// Text of the notification lines: the same compact text as TextWriter, written for the lines that
// go out every pass (a process snapshot holds every process): plain strings are copied whole, and
// the text starts with room for a line as long as the last one and its newline.
class PushLineWriter final : public JsonSink {
 public:
  PushLineWriter(std::string storage, std::size_t last) : out_(std::move(storage), last) { direct_ = &out_.text(); }
  PushLineWriter(const PushLineWriter&) = delete;
  PushLineWriter& operator=(const PushLineWriter&) = delete;

  void begin_object() override { open('{'); }
  void end_object() override { close('}'); }
  void begin_array() override { open('['); }
  void end_array() override { close(']'); }
  void key(std::string_view name) override {
    if (!push_plain(name)) {
      separate();
      put_escaped(name);
      out_.put(':');
      out_.text().comma = false;
      return;
    }
    out_.advance_to(put_key(out_.room(name.size() + 4), name));
    out_.text().comma = false;
  }
  void null() override { word("null"); }
  void boolean(bool value) override { word(value ? std::string_view("true") : std::string_view("false")); }
  void integer(std::int64_t value) override {
    char* p = out_.room(25);  // a comma and 24 bytes, which always hold a 64-bit integer
    if (out_.text().comma) *p++ = ',';
    out_.advance_to(std::to_chars(p, p + 24, value).ptr);
    out_.text().comma = true;
  }
  void unsigned_integer(std::uint64_t value) override {
    char* p = out_.room(25);
    if (out_.text().comma) *p++ = ',';
    out_.advance_to(std::to_chars(p, p + 24, value).ptr);
    out_.text().comma = true;
  }
  void number(double value) override {
    char* p = out_.room(json::kMaxDoubleChars + 1);
    if (out_.text().comma) *p++ = ',';
    out_.advance_to(json::write_double(p, value));
    out_.text().comma = true;
  }
  void string(std::string_view value) override {
    if (!push_plain(value)) {
      separate();
      put_escaped(value);
      out_.text().comma = true;
      return;
    }
    char* p = out_.room(value.size() + 3);
    if (out_.text().comma) *p++ = ',';
    *p++ = '"';
    push_copy(p, value.data(), value.size());
    p += value.size();
    *p++ = '"';
    out_.advance_to(p);
    out_.text().comma = true;
  }


  // A member with a plain name is written in one piece of room: the comma, the quoted name, the
  // colon and the value. Names spelled in the code are known plain; others are looked at.
  void unsigned_member(JsonName name, std::uint64_t value) override {
    if (!plain(name)) return JsonSink::unsigned_member(name, value);
    char* p = put_key(out_.room(name.text().size() + 4 + 24), name.text());
    out_.advance_to(std::to_chars(p, p + 24, value).ptr);
    out_.text().comma = true;
  }
  void integer_member(JsonName name, std::int64_t value) override {
    if (!plain(name)) return JsonSink::integer_member(name, value);
    char* p = put_key(out_.room(name.text().size() + 4 + 24), name.text());
    out_.advance_to(std::to_chars(p, p + 24, value).ptr);
    out_.text().comma = true;
  }
  void number_member(JsonName name, double value) override {
    if (!plain(name)) return JsonSink::number_member(name, value);
    out_.advance_to(
        json::write_double(put_key(out_.room(name.text().size() + 4 + json::kMaxDoubleChars), name.text()), value));
    out_.text().comma = true;
  }
  void string_member(JsonName name, std::string_view value) override {
    if (!push_plain(value)) return JsonSink::string_member(name, value);
    plain_string_member(name, value);
  }
  void name_member(JsonName name, std::string_view value) override { plain_string_member(name, value); }
  void member_key(JsonName name) override {
    if (!plain(name)) return key(name.text());
    out_.advance_to(put_key(out_.room(name.text().size() + 4), name.text()));
    out_.text().comma = false;
  }

  std::string take_line() && {
    direct_ = nullptr;
    return std::move(out_).take_line();
  }

 private:
  static bool plain(JsonName name) { return name.plain() || push_plain(name.text()); }
  // A string member whose value needs no escaping.
  void plain_string_member(JsonName name, std::string_view value) {
    if (!plain(name)) {
      key(name.text());
      string(value);
      return;
    }
    char* p = put_key(out_.room(name.text().size() + 4 + value.size() + 2), name.text());
    *p++ = '"';
    push_copy(p, value.data(), value.size());
    p += value.size();
    *p++ = '"';
    out_.advance_to(p);
    out_.text().comma = true;
  }
  // The comma if one is due, the quoted plain `name` and the colon, written at `p` (room for the
  // name and four bytes); returns their end.
  char* put_key(char* p, std::string_view name) const {
    if (out_.text().comma) *p++ = ',';
    *p++ = '"';
    push_copy(p, name.data(), name.size());
    p += name.size();
    *p++ = '"';
    *p++ = ':';
    return p;
  }
  void separate() {
    if (out_.text().comma) out_.put(',');
  }
  void open(char bracket) {
    char* p = out_.room(2);
    if (out_.text().comma) *p++ = ',';
    *p++ = bracket;
    out_.advance_to(p);
    out_.text().comma = false;
  }
  void close(char bracket) {
    out_.put(bracket);
    out_.text().comma = true;
  }
  // A value written as it stands, after its comma.
  void word(std::string_view text) {
    char* p = out_.room(text.size() + 1);
    if (out_.text().comma) *p++ = ',';
    std::memcpy(p, text.data(), text.size());
    out_.advance_to(p + text.size());
    out_.text().comma = true;
  }
  void put_escaped(std::string_view value) {
    scratch_.clear();
    json::append_string(scratch_, value);
    out_.put(scratch_);
  }
  PushText out_;
  std::string scratch_;  // an escaped string, before it is copied in
};

// Length of the last notification line written, per method kind: the next one is about as long.
std::atomic<std::size_t> push_last_length[8];

// The line with its newline, written into `storage`'s memory.
std::string push_write(std::size_t slot, std::string storage, std::string_view method,
                       const std::function<void(JsonSink&)>& write_params) {
  PushLineWriter w(std::move(storage), push_last_length[slot].load(std::memory_order_relaxed));
  w.begin_object();
  w.key("jsonrpc");
  w.string("2.0");
  w.key("method");
  w.string(method);
  w.key("params");
  write_params(w);
  w.end_object();
  std::string line = std::move(w).take_line();
  push_last_length[slot].store(line.size() - 1, std::memory_order_relaxed);
  return line;
}

// `line` without its newline.
std::string push_text(std::string line) {
  line.pop_back();
  return line;
}

constexpr std::size_t kPushViewSlot = 6;
constexpr std::size_t kPushOtherSlot = 7;
static_assert(std::variant_size_v<PushEvent::Payload> <= kPushViewSlot);

std::string push_event_line(const PushEvent& event, std::string storage = {}) {
  return push_write(static_cast<std::size_t>(event.kind()), std::move(storage), event.method(), [&](JsonSink& s) {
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
// The line pushed out of the two is written over by the next one once no receiver holds it any
// more, so that a line of every process costs neither a fresh buffer nor its zeroing each pass.
struct PushSnapshotLines {
  struct Entry {
    // Compared by owner, not by address: a new list at a freed one's address is another list.
    std::weak_ptr<const std::vector<ScoredProcess>> list;
    std::shared_ptr<std::string> line;  // handed out read-only; never changed while anyone holds it
  };
  std::mutex mutex;
  std::array<Entry, 2> entries;  // the most recently used first
  std::string spare;             // the storage of a line that no one holds any more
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
  return push_text(push_write(kPushOtherSlot, {}, method, write_params));
}

std::string process_view_line(std::string storage, const std::function<void(JsonSink&)>& write_params) {
  return push_write(kPushViewSlot, std::move(storage), kProcessViewMethod, write_params);
}

SharedLine share_line(std::string text) {
  text += '\n';
  return std::make_shared<const std::string>(std::move(text));
}

SharedLine shared_notification_line(const PushEvent& event) {
  const auto* list = std::get_if<ProcessSnapshotList>(&event.payload);
  if (!list || !*list) return std::make_shared<const std::string>(push_event_line(event));
  auto& cache = push_snapshot_lines();
  std::string storage;
  {
    std::lock_guard lock(cache.mutex);
    for (std::size_t i = 0; i < cache.entries.size(); ++i) {
      if (!push_same_list(cache.entries[i].list, *list)) continue;
      std::rotate(cache.entries.begin(), cache.entries.begin() + static_cast<std::ptrdiff_t>(i),
                  cache.entries.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return cache.entries.front().line;
    }
    storage = std::exchange(cache.spare, std::string());
  }
  // Written outside the lock; two connections at once may both write it, and the later one is kept.
  auto line = std::make_shared<std::string>(push_event_line(event, std::move(storage)));
  std::shared_ptr<std::string> dropped;
  std::lock_guard lock(cache.mutex);
  dropped = std::move(cache.entries.back().line);
  std::rotate(cache.entries.begin(), cache.entries.end() - 1, cache.entries.end());
  cache.entries.front() = {*list, line};
  // Out of the cache, nothing can take a new hold of it: held by `dropped` alone, it is free.
  if (dropped && dropped.use_count() == 1 && dropped->capacity() > cache.spare.capacity()) {
    cache.spare = std::move(*dropped);
  }
  return line;
}

void release_snapshot_lines() {
  auto& cache = push_snapshot_lines();
  std::array<PushSnapshotLines::Entry, 2> dropped;
  std::string spare;
  {
    std::lock_guard lock(cache.mutex);
    dropped.swap(cache.entries);
    spare.swap(cache.spare);
  }
  // Freed here, outside the lock.
}

std::string notification_line(const PushEvent& event) {
  if (!std::holds_alternative<ProcessSnapshotList>(event.payload)) return push_text(push_event_line(event));
  const SharedLine line = shared_notification_line(event);
  return line->substr(0, line->size() - 1);
}

std::string notification_line(const diagnose::DiagnoseEvent& event) {
  return notification_line(kDiagnoseEventMethod, [&](JsonSink& s) { put(s, event); });
}

}  // namespace ondac
