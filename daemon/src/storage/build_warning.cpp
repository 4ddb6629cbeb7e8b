/*
 * Turns the stored JSON text of the thresholds into checked settings and back. Reading passes
 * three stages, each with its own error text: the JSON reader, the document's shape and number
 * types, and last the ranges in `checked`. Writing emits the object form and does not check the
 * ranges.
 */
#include "storage/build_warning.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>

#include "lib/json_reader.hpp"
#include "lib/json_sink.hpp"
#include "lib/json_value.hpp"

namespace ondac::storage {
namespace {

constexpr std::string_view kExpected = "struct BuildWarningSettings";

Result<std::uint32_t, std::string> field(const Json& v, std::string_view name) {
  // The bound keeps the cast from wrapping: 4294967298 would otherwise become 2 and pass the range
  // check. Negative numbers, fractions and strings fail the first test.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  return Failure{fmt::format("invalid value for `{}`: {}, expected u32", name, v.dump())};
}

}  // namespace

Result<BuildWarningSettings, std::string> BuildWarningSettings::checked(std::uint32_t min_builds,
                                                                        std::uint32_t min_minutes) {
  if (min_builds < 2 || min_builds > 32) return Failure{fmt::format("'min_builds' must be {} to {}", 2, 32)};
  if (min_minutes < 1 || min_minutes > 240) {
    return Failure{fmt::format("'min_minutes' must be {} to {}", 1, 240)};
  }
  return BuildWarningSettings{min_builds, min_minutes};
}

Result<BuildWarningSettings, std::string> BuildWarningSettings::from_stored(std::string_view text) {
  auto read = read_json(text);
  if (!read) return Failure{std::move(read).error().message};
  const Json doc = std::move(read).value();
  const Json* builds = nullptr;
  const Json* minutes = nullptr;
  if (doc.is_object()) {
    // Both keys are looked up before either value is converted, so a missing `min_minutes` is
    // reported ahead of a bad `min_builds`. Other keys are ignored.
    auto b = doc.find("min_builds");
    if (b == doc.end()) return Failure{std::string("missing field `min_builds`")};
    auto m = doc.find("min_minutes");
    if (m == doc.end()) return Failure{std::string("missing field `min_minutes`")};
    builds = &*b;
    minutes = &*m;
  } else if (doc.is_array()) {
    if (doc.size() != 2) {
      return Failure{fmt::format("invalid length {}, expected {} with 2 elements", doc.size(), kExpected)};
    }
    // The array form goes by position: [3,10] means 3 builds and 10 minutes.
    builds = &doc[0];
    minutes = &doc[1];
  } else {
    return Failure{fmt::format("invalid type: {}, expected {}", doc.type_name(), kExpected)};
  }
  auto b = field(*builds, "min_builds");
  if (!b) return Failure{std::move(b).error()};
  auto m = field(*minutes, "min_minutes");
  if (!m) return Failure{std::move(m).error()};
  return checked(*b, *m);
}

std::string BuildWarningSettings::to_stored() const { return to_json_text(*this); }

void write_json(JsonSink& s, const BuildWarningSettings& v) {
  s.begin_object();
  member(s, "min_builds", v.min_builds);
  member(s, "min_minutes", v.min_minutes);
  s.end_object();
}

}  // namespace ondac::storage
