/*
 * Turns a GetDiagnosis reply into the text and JSON of `ondac diagnose`. diagnose makes the call,
 * has diagnosis_text build the lines, and fails when the reply holds no list of causes. If the
 * list is empty it asks the client once more whether first readings are still pending and rewords
 * the opening line. The reply itself becomes the JSON data, so both forms come from one answer.
 */
#include "ondac/diagnose.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "ondac/commands.hpp"

namespace ondac::cli::diagnose {
namespace {

// Only text from the reply is escaped; a missing or non-string value gives the fallback exactly as
// passed.
std::string diagnose_escaped_string(const Json& value, std::string_view fallback) {
  return value.is_string() ? commands::escape_controls(value.get<std::string>()) : std::string(fallback);
}

void diagnose_trim_end(std::string& text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' ||
                           text.back() == '\r')) {
    text.pop_back();
  }
}

}  // namespace

std::optional<std::string> diagnosis_text(const Json& result) {
  const Json& causes = member(result, "causes");
  if (!causes.is_array()) return std::nullopt;
  std::string text;
  // diagnose matches this wording through kNoCause to replace it, so the two literals must stay
  // equal.
  if (causes.empty()) text += "no cause: no reading is past its threshold\n";
  for (const Json& cause : causes) {
    text += fmt::format("{} {}: {}\n", diagnose_escaped_string(member(cause, "level"), "?"),
                        diagnose_escaped_string(member(cause, "kind"), "?"),
                        diagnose_escaped_string(member(cause, "summary"), ""));
    const std::string unit = diagnose_escaped_string(member(cause, "unit"), "");
    const Json& consumers = member(cause, "consumers");
    // A cause without a list of consumers still keeps the heading line written above.
    if (!consumers.is_array()) continue;
    for (const Json& consumer : consumers) {
      const Json& group = member(consumer, "group");
      text += fmt::format("  pid {} --start-time {}  {}  {} {}{}\n", json_text(member(consumer, "pid")),
                          json_text(member(consumer, "start_time")),
                          diagnose_escaped_string(member(consumer, "name"), "?"),
                          fixed(number_of(member(consumer, "value")).value_or(0.0), 0), unit,
                          group.is_string() ? fmt::format(" [{}]", diagnose_escaped_string(group, "")) : "");
    }
  }
  const Json& limitations = member(result, "limitations");
  if (limitations.is_array()) {
    for (const Json& line : limitations) text += fmt::format("limit: {}\n", diagnose_escaped_string(line, ""));
  }
  // The caller that prints the text appends its own newline, so the last one is dropped here.
  diagnose_trim_end(text);
  return text;
}

Result<Output, CliError> diagnose(Client& client) {
  auto result = client.call("GetDiagnosis", Json::object());
  if (!result.ok()) return Failure{std::move(result).error()};
  auto text = diagnosis_text(*result);
  if (!text) return Failure{internal("GetDiagnosis replied without a list of causes")};
  // No cause before the daemon's first process pass means no reading yet, not a quiet machine.
  constexpr std::string_view kNoCause = "no cause: no reading is past its threshold";
  // Only the opening phrase is swapped, so any "limit:" lines after it stay.
  if (member(*result, "causes").empty() && text->starts_with(kNoCause)) {
    if (auto note = commands::first_readings_pending(client)) {
      text->replace(0, kNoCause.size(), "no cause yet: " + *note);
    }
  }
  Output out;
  out.text = std::move(*text);
  out.data = std::move(*result);
  out.command = "diagnose";
  return out;
}

}  // namespace ondac::cli::diagnose
