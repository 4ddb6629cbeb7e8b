/*
 * Streams JSON events into one growing string, with a single flag carrying the comma state between
 * calls; nesting is not tracked, so callers must balance begins and ends themselves.
 */
#include "lib/json_sink.hpp"

#include "lib/json_text.hpp"

namespace ondac {

// Leaves the flag alone; each caller sets it after writing its own token.
void TextWriter::separate() {
  if (need_comma_) out_ += ',';
}

void TextWriter::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
}

void TextWriter::end_object() {
  out_ += '}';
  need_comma_ = true;
}

void TextWriter::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
}

// Even an empty array counts as a finished value: [[],1] gets its comma here.
void TextWriter::end_array() {
  out_ += ']';
  need_comma_ = true;
}

// Clearing the flag keeps a comma from landing between the colon and the value.
void TextWriter::key(std::string_view name) {
  separate();
  json::append_string(out_, name);
  out_ += ':';
  need_comma_ = false;
}

void TextWriter::null() {
  separate();
  out_ += "null";
  need_comma_ = true;
}

void TextWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  need_comma_ = true;
}

void TextWriter::integer(std::int64_t value) {
  separate();
  json::append_integer(out_, value);
  need_comma_ = true;
}

void TextWriter::unsigned_integer(std::uint64_t value) {
  separate();
  json::append_unsigned(out_, value);
  need_comma_ = true;
}

void TextWriter::number(double value) {
  separate();
  json::append_double(out_, value);
  need_comma_ = true;
}

void TextWriter::string(std::string_view value) {
  separate();
  json::append_string(out_, value);
  need_comma_ = true;
}

}  // namespace ondac
