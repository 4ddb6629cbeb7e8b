#pragma once
// The thresholds of the parallel-builds warning, as stored in the settings table.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace ondac {
class JsonSink;
}

namespace ondac::storage {

struct BuildWarningSettings {
  std::uint32_t min_builds = 3;
  std::uint32_t min_minutes = 10;
  bool operator==(const BuildWarningSettings&) const = default;

  // Accepts 2 to 32 builds and 1 to 240 minutes; otherwise the reason, builds checked first.
  static Result<BuildWarningSettings, std::string> checked(std::uint32_t min_builds,
                                                           std::uint32_t min_minutes);
  // The stored JSON text: an object with both keys (or a two-element array in the same order),
  // then `checked`. The error is the reader's or the check's text.
  static Result<BuildWarningSettings, std::string> from_stored(std::string_view text);
  // The compact JSON text that is stored: {"min_builds":N,"min_minutes":M}.
  std::string to_stored() const;
};
void write_json(JsonSink& s, const BuildWarningSettings& v);

}  // namespace ondac::storage
