#pragma once
// The one writer of JSON scalars for every JSON text the programs write: numbers in the shortest
// form that reads back exactly, strings escaped and always valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ondac::json {

// Integers as plain decimal text.
void append_integer(std::string& out, std::int64_t value);
void append_unsigned(std::string& out, std::uint64_t value);

// Doubles as the shortest digits that read back to the same double: plain decimal when
// 1e-5 <= |x| < 1e16 (a whole value keeps ".0"), otherwise exponent notation without a plus sign
// or leading zeros in the exponent ("1e21", "1.5e-7"). Non-finite values are written as null.
void append_double(std::string& out, double value);
// The same text written at `out`, which has room for kMaxDoubleChars bytes; returns its end.
inline constexpr std::size_t kMaxDoubleChars = 32;
char* write_double(char* out, double value);
std::string format_double(double value);

// A quoted JSON string. Quote, backslash and control characters are escaped (\b \f \n \r \t, others
// as \u00xx); every other character passes unchanged. Bytes that are not valid UTF-8 are replaced
// by U+FFFD, one per maximal ill-formed subsequence, so the output is always valid JSON.
void append_string(std::string& out, std::string_view value);

// The same replacement without quoting or escaping.
std::string to_valid_utf8(std::string_view bytes);

// How many leading bytes form whole, well-formed UTF-8 characters (no overlong forms, surrogates or
// code points past U+10FFFF); the rest starts at the first ill-formed or cut-off sequence.
std::size_t valid_utf8_prefix(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

// What a message may quote of a text a peer sent: the text itself up to `max_bytes`, else its first
// bytes up to that many, cut before a character that would not fit whole, followed by "...". An
// error that echoed a request's megabyte-long name whole would cost as much to send as the request.
inline constexpr std::size_t kExcerptBytes = 40;
std::string excerpt(std::string_view text, std::size_t max_bytes = kExcerptBytes);
// The excerpt as a quoted, escaped JSON string, the "..." inside the quotes.
std::string quoted_excerpt(std::string_view text, std::size_t max_bytes = kExcerptBytes);

}  // namespace ondac::json
