// app country-at LON LAT: the country of the app's world map under a place, as the map looks it up.

#include <charconv>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "../commands.hpp"
#include "ondara/model/map/country_shapes.hpp"

namespace ondara::model {
namespace {

std::optional<double> degrees(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Prints the code and exits 0; exits 1 with nothing printed where no country lies (the sea,
// Antarctica, off the map).
int country_at_command(std::span<char* const> args) {
  const auto lon = args.size() == 2 ? degrees(args[0]) : std::nullopt;
  const auto lat = args.size() == 2 ? degrees(args[1]) : std::nullopt;
  if (!lon || !lat || *lon < -180 || *lon > 180 || *lat < -90 || *lat > 90) {
    std::fputs("usage: ondac-dev app country-at LON LAT   (degrees; east and north positive)\n", stderr);
    return 2;
  }
  const auto code = CountryShapes::world().country_at(CountryShapes::project(*lon * 10, *lat * 10));
  if (!code) return 1;
  std::printf("%s\n", code->c_str());
  return 0;
}

constexpr ondac::dev::Command kMapCommands[] = {
    {"app", "country-at", "LON LAT: the world map's country under a place (exit 1: none)", country_at_command},
};
const ondac::dev::Registrar kMapRegistrar{kMapCommands};

}  // namespace
}  // namespace ondara::model
