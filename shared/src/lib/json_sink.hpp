#pragma once
// Every record has one serializer, `write_json(JsonSink&, const Record&)`, that walks its members in
// declaration order. The sink decides what the walk becomes: `TextWriter` writes compact text in
// that order (notification lines); the tree builder of json_value.hpp makes a JSON value whose
// objects sort their members (reply results). One walk, two orders, the same numbers.

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/enum_names.hpp"
#include "lib/json_text.hpp"

namespace ondac {

// Whether a text is written in a JSON string as it stands: printable ASCII but the quote and the
// backslash.
constexpr bool json_plain_text(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

// A member's name. A name spelled in the code is known to need no escaping when the program is
// built, so that a writer need not look at its bytes each time it writes it; a name made at run
// time is looked at by the writer. Two words, passed in registers: the mark rides in the length's
// top bit.
class JsonName {
 public:
  template <std::size_t N>
  consteval JsonName(const char (&literal)[N])  // NOLINT: a literal stands for its name
      : data_(literal),
        size_(static_cast<std::uint64_t>(N - 1) |
              (json_plain_text(std::string_view(literal, N - 1)) ? kPlain : std::uint64_t{0})) {}
  JsonName(std::string_view name) : data_(name.data()), size_(name.size() & ~kPlain) {}  // NOLINT
  JsonName(const std::string& name) : JsonName(std::string_view(name)) {}               // NOLINT

  constexpr std::string_view text() const { return {data_, static_cast<std::size_t>(size_ & ~kPlain)}; }
  // True only where known when the program was built.
  constexpr bool plain() const { return (size_ & kPlain) != 0; }

 private:
  static constexpr std::uint64_t kPlain = std::uint64_t{1} << 63;
  const char* data_;
  std::uint64_t size_;
};

// The text of a writer that keeps it in one buffer of its own, open to the member helpers below:
// they write the members records hold most (numbers, enumeration names, keys of nested values)
// straight into it, inline where each record is written, so that a name's length and bytes are
// known when the program is built and no call is made per member. `at` is where the next byte
// goes and `end` the end of the room the writer has made; `comma` tells that a comma is due before
// the next value. A member that does not fit in the room goes through the writer's own functions,
// which make more.
struct JsonText {
  char* at = nullptr;
  char* end = nullptr;
  bool comma = false;
};

class JsonSink {
 public:
  virtual ~JsonSink() = default;
  virtual void begin_object() = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void key(std::string_view name) = 0;
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void integer(std::int64_t value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  // Doubles; single precision is widened before it gets here. Non-finite values become null.
  virtual void number(double value) = 0;
  virtual void string(std::string_view value) = 0;

  // A member's key and its value in one call, for the values records hold most (see `member`):
  // the same as key() and then the value, which is what they do unless a writer does both at once.
  virtual void unsigned_member(JsonName name, std::uint64_t value) {
    key(name.text());
    unsigned_integer(value);
  }
  virtual void integer_member(JsonName name, std::int64_t value) {
    key(name.text());
    integer(value);
  }
  virtual void number_member(JsonName name, double value) {
    key(name.text());
    number(value);
  }
  virtual void string_member(JsonName name, std::string_view value) {
    key(name.text());
    string(value);
  }
  // A string member whose value is one of an enumeration's names, which need no escaping.
  virtual void name_member(JsonName name, std::string_view value) { string_member(name, value); }
  // The key of a member whose value follows.
  virtual void member_key(JsonName name) { key(name.text()); }

  // The writer's text when the helpers may write into it, or none.
  JsonText* direct_text() const { return direct_; }

 protected:
  // Set by a writer that keeps its text in a JsonText for as long as it writes.
  JsonText* direct_ = nullptr;
};

// Compact JSON text, members in the order they are written.
class TextWriter final : public JsonSink {
 public:
  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view name) override;
  void null() override;
  void boolean(bool value) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void number(double value) override;
  void string(std::string_view value) override;

  const std::string& text() const& { return out_; }
  std::string text() && { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  bool need_comma_ = false;
};

// ---- values -------------------------------------------------------------------------------------

template <class T>
void put(JsonSink& s, const std::optional<T>& v);
template <class T>
void put(JsonSink& s, const std::vector<T>& items);
template <class T, std::size_t N>
void put(JsonSink& s, const std::array<T, N>& items);

inline void put(JsonSink& s, bool v) { s.boolean(v); }
inline void put(JsonSink& s, double v) { s.number(v); }
inline void put(JsonSink& s, float v) { s.number(static_cast<double>(v)); }
inline void put(JsonSink& s, std::string_view v) { s.string(v); }
inline void put(JsonSink& s, const std::string& v) { s.string(v); }
inline void put(JsonSink& s, const char* v) { s.string(v); }

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void put(JsonSink& s, T v) {
  if constexpr (std::is_signed_v<T>) {
    s.integer(static_cast<std::int64_t>(v));
  } else {
    s.unsigned_integer(static_cast<std::uint64_t>(v));
  }
}

template <NamedEnum E>
void put(JsonSink& s, E v) {
  s.string(name_of(v));
}

// Records: any type with a `write_json(JsonSink&, const T&)` found by argument-dependent lookup.
template <class T>
concept JsonRecord = requires(JsonSink& s, const T& v) { write_json(s, v); };

template <JsonRecord T>
void put(JsonSink& s, const T& v) {
  write_json(s, v);
}

// Absent optionals are written null; members that are left out instead are skipped by the caller.
template <class T>
void put(JsonSink& s, const std::optional<T>& v) {
  if (v) {
    put(s, *v);
  } else {
    s.null();
  }
}

template <class T>
void put(JsonSink& s, const std::vector<T>& items) {
  s.begin_array();
  for (const auto& item : items) put(s, item);
  s.end_array();
}

template <class T, std::size_t N>
void put(JsonSink& s, const std::array<T, N>& items) {
  s.begin_array();
  for (const auto& item : items) put(s, item);
  s.end_array();
}

// Whether every name of an enumeration is written in a JSON string as it stands.
template <NamedEnum E>
constexpr bool json_plain_names() {
  for (const auto name : EnumNames<E>::names) {
    if (!json_plain_text(name)) return false;
  }
  return true;
}

namespace json_detail {

// Copies a short text (a name, most values) in place: a call to the general copy for a few bytes
// costs more than writing the rest of the member. Every load and store stays within the `n` bytes
// at each end; stretches that overlap write the same bytes twice.
[[gnu::always_inline]] inline void copy_text(char* to, const char* from, std::size_t n) {
  const auto copy = [&]<std::size_t W>(std::size_t at) {
    char word[W];
    std::memcpy(word, from + at, W);
    std::memcpy(to + at, word, W);
  };
  if (n >= 16) {
    std::size_t at = 0;
    for (; at + 16 < n; at += 16) copy.template operator()<16>(at);
    copy.template operator()<16>(n - 16);
  } else if (n >= 8) {
    copy.template operator()<8>(0);
    copy.template operator()<8>(n - 8);
  } else if (n >= 4) {
    copy.template operator()<4>(0);
    copy.template operator()<4>(n - 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// The comma if one is due, then the quoted `name` and its colon, written into the sink's own text
// when it has one, `name` is known to need no escaping and the room holds them and `value_room`
// bytes more; returns where the value goes, or null (the sink's functions then write the member).
[[gnu::always_inline]] inline char* direct_key(JsonSink& s, JsonName name, std::size_t value_room) {
  JsonText* t = s.direct_text();
  if (t == nullptr || !name.plain()) return nullptr;
  const std::string_view n = name.text();
  if (static_cast<std::size_t>(t->end - t->at) < n.size() + 4 + value_room) return nullptr;
  char* p = t->at;
  *p = ',';
  p += t->comma ? 1 : 0;
  *p++ = '"';
  std::memcpy(p, n.data(), n.size());
  p += n.size();
  *p++ = '"';
  *p++ = ':';
  return p;
}

// Ends a member written by hand at `end`.
[[gnu::always_inline]] inline void direct_value_end(JsonSink& s, char* end) {
  JsonText* t = s.direct_text();
  t->at = end;
  t->comma = true;
}

}  // namespace json_detail

// The key and the value as `put` writes them; numbers, strings and named enums in one call.
// Inlined where a record is written, so that the name's length is a constant there.
template <class T>
[[gnu::always_inline]] inline void member(JsonSink& s, JsonName name, const T& value) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    // 24 bytes hold any 64-bit integer.
    using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
    if (char* p = json_detail::direct_key(s, name, 24)) {
      json_detail::direct_value_end(s, std::to_chars(p, p + 24, static_cast<Wide>(value)).ptr);
    } else if constexpr (std::is_signed_v<T>) {
      s.integer_member(name, static_cast<std::int64_t>(value));
    } else {
      s.unsigned_member(name, static_cast<std::uint64_t>(value));
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (char* p = json_detail::direct_key(s, name, 5)) {
      // Five bytes written either way; "true" ends one short of them.
      std::memcpy(p, value ? "true," : "false", 5);
      json_detail::direct_value_end(s, p + (value ? 4 : 5));
    } else {
      s.member_key(name);
      s.boolean(value);
    }
  } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
    if (char* p = json_detail::direct_key(s, name, json::kMaxDoubleChars)) {
      json_detail::direct_value_end(s, json::write_double(p, static_cast<double>(value)));
    } else {
      s.number_member(name, static_cast<double>(value));
    }
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    s.string_member(name, value);
  } else if constexpr (NamedEnum<T>) {
    if constexpr (json_plain_names<T>()) {
      const std::string_view text = name_of(value);
      if (char* p = json_detail::direct_key(s, name, text.size() + 2)) {
        *p++ = '"';
        json_detail::copy_text(p, text.data(), text.size());
        p += text.size();
        *p++ = '"';
        json_detail::direct_value_end(s, p);
      } else {
        s.name_member(name, text);
      }
    } else {
      s.string_member(name, name_of(value));
    }
  } else {
    if (char* p = json_detail::direct_key(s, name, 0)) {
      JsonText* t = s.direct_text();
      t->at = p;
      t->comma = false;
    } else {
      s.member_key(name);
    }
    put(s, value);
  }
}

// A member that is left out entirely when absent.
template <class T>
void member_if(JsonSink& s, JsonName name, const std::optional<T>& value) {
  if (value) member(s, name, *value);
}

// Compact text of one record, members in declaration order.
template <class T>
std::string to_json_text(const T& value) {
  TextWriter w;
  put(w, value);
  return std::move(w).text();
}

}  // namespace ondac
