#include "lib/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ondac::json {

void append_integer(std::string& out, std::int64_t value) {
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  (void)ec;  // 24 bytes always hold a 64-bit integer
  out.append(buf.data(), end);
}

void append_unsigned(std::string& out, std::uint64_t value) {
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  (void)ec;
  out.append(buf.data(), end);
}

void append_double(std::string& out, double value) {
  std::array<char, kMaxDoubleChars> buf{};
  out.append(buf.data(), write_double(buf.data(), value));
}

namespace {

char* write_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

char* write_double(char* out, double value) {
  if (!std::isfinite(value)) return write_text(out, "null");
  if (value == 0.0) return write_text(out, std::signbit(value) ? "-0.0" : "0.0");

  // Shortest round-trip digits come from to_chars in scientific form ("d.ddde[+-]XX"); the layout
  // is ours. At most 17 significant digits and a three-digit exponent: 24 bytes at most.
  std::array<char, 40> buf{};
  const char* const end =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific).ptr;
  const char* p = buf.data();
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  std::array<char, 40> digit_buf{};
  std::size_t digit_count = 0;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') digit_buf[digit_count++] = *p;
  }
  const char* digits = digit_buf.data();
  int exponent = 0;
  if (p != end) ++p;  // the 'e'
  if (p != end && *p == '+') ++p;
  std::from_chars(p, end, exponent);

  const int n = static_cast<int>(digit_count);
  // Digits before the decimal point: value = 0.digits * 10^point.
  const int point = exponent + 1;
  if (exponent >= -5 && exponent <= 15) {
    if (point <= 0) {
      *out++ = '0';
      *out++ = '.';
      for (int i = 0; i < -point; ++i) *out++ = '0';
      return write_text(out, {digits, digit_count});
    }
    if (point < n) {
      out = write_text(out, {digits, static_cast<std::size_t>(point)});
      *out++ = '.';
      return write_text(out, {digits + point, static_cast<std::size_t>(n - point)});
    }
    out = write_text(out, {digits, digit_count});
    for (int i = 0; i < point - n; ++i) *out++ = '0';
    return write_text(out, ".0");
  }
  *out++ = digits[0];
  if (n > 1) {
    *out++ = '.';
    out = write_text(out, {digits + 1, digit_count - 1});
  }
  *out++ = 'e';
  return std::to_chars(out, out + 8, exponent).ptr;
}

std::string format_double(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `s`, or, when it is ill-formed, the
// negated length of its maximal ill-formed prefix (at least 1), as Unicode's "maximal subpart"
// rule counts it.
int utf8_sequence(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  int need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if (b0 >= 0xE1 && b0 <= 0xEC) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2;
    hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xEE && b0 <= 0xEF) {
    need = 2;
  } else if (b0 == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3;
    hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  int have = 1;
  for (int i = 0; i < need; ++i) {
    if (static_cast<std::size_t>(have) >= s.size()) return -have;
    const auto b = static_cast<unsigned char>(s[static_cast<std::size_t>(have)]);
    const unsigned char min = i == 0 ? lo : 0x80;
    const unsigned char max = i == 0 ? hi : 0xBF;
    if (b < min || b > max) return -have;
    ++have;
  }
  return have;
}

template <class Plain>
void walk_utf8(std::string_view s, std::string& out, Plain&& plain) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      plain(out, s[i]);
      ++i;
      continue;
    }
    const int len = utf8_sequence(s.substr(i));
    if (len > 0) {
      out.append(s, i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
    } else {
      out += kReplacement;
      i += static_cast<std::size_t>(-len);
    }
  }
}

}  // namespace

void append_string(std::string& out, std::string_view value) {
  out += '"';
  // Bytes that pass unchanged are appended a run at a time.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < value.size()) {
    const auto b = static_cast<unsigned char>(value[i]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    if (b >= 0x80) {
      const int len = utf8_sequence(value.substr(i));
      if (len > 0) {
        i += static_cast<std::size_t>(len);
        continue;
      }
      out.append(value, run, i - run);
      out += kReplacement;
      i += static_cast<std::size_t>(-len);
      run = i;
      continue;
    }
    out.append(value, run, i - run);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char hex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
    ++i;
    run = i;
  }
  out.append(value, run, i - run);
  out += '"';
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  walk_utf8(bytes, out, [](std::string& o, char c) { o += c; });
  return out;
}

std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const int len = utf8_sequence(bytes.substr(i));
    if (len <= 0) break;
    i += static_cast<std::size_t>(len);
  }
  return i;
}

}  // namespace ondac::json

namespace ondac::json {

std::string excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  // Back to the start of the character the cut falls in (continuation bytes are 10xxxxxx; a
  // character has at most three): text that is not UTF-8 at all is cut where it is.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back)
    --cut;
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = max_bytes;
  std::string out(text.substr(0, cut));
  out += "...";
  return out;
}

std::string quoted_excerpt(std::string_view text, std::size_t max_bytes) {
  std::string out;
  append_string(out, excerpt(text, max_bytes));
  return out;
}

}  // namespace ondac::json
