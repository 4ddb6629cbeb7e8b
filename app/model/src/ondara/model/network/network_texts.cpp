/*
 * Turns network records and the scan interval into display text and JSON, and decides which
 * new-network alert to announce. NetworkInterval::json writes what from_json reads back, with an
 * absent number standing for auto in both. Only NewNetworkNotice carries state from call to call,
 * so one object must see the alerts in sequence.
 */
#include "ondara/model/network/network_texts.hpp"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "lib/json_reader.hpp"
#include "ondara/model/kit/format.hpp"

namespace ondara::model {

std::string id_of(const ConnectionSnapshot& c) {
  return fmt::format("{}-{}:{}-{}", c.pid, c.remote_ip, c.remote_port, c.local_port);
}

double HostTraffic::total() const {
  // Converting each count before adding makes the sum in floating point, where two large counts
  // cannot wrap.
  return static_cast<double>(bytes_in) + static_cast<double>(bytes_out);
}

std::string HostTraffic::traffic_label() const {
  return "\u2193 " + format::bytes(bytes_in) + "  \u2191 " + format::bytes(bytes_out);
}

std::string NetworkInterval::label() const {
  return seconds ? fmt::format("{} s", *seconds) : std::string("Auto");
}

std::string NetworkInterval::json() const {
  return seconds ? std::to_string(*seconds) : std::string("\"auto\"");
}

std::optional<NetworkInterval> NetworkInterval::from_json(std::string_view json) {
  const auto parsed = ondac::read_json(json);
  if (!parsed.ok()) return std::nullopt;
  const ondac::Json& v = *parsed;
  if (v.is_string()) {
    if (v.get_ref<const std::string&>() == "auto") return automatic();
    return std::nullopt;
  }
  if (v.is_number_unsigned()) {  // checked first: is_number_integer() holds for it too
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return every(static_cast<std::int64_t>(u));
  }
  if (v.is_number_integer()) return every(v.get<std::int64_t>());
  if (v.is_number_float()) {
    // 15.0 is read as 15, while 15.5 gives none.
    const double d = v.get<double>();
    // Whole and inside Int64 (2^63 is the first double past it).
    if (std::floor(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return every(static_cast<std::int64_t>(d));
  }
  return std::nullopt;
}

std::optional<NewNetworkAlert> NewNetworkNotice::update(const std::optional<NewNetworkAlert>& latest) {
  // The first call only sets the baseline: with times 100, 100, 120 and 110 in turn, only 120 is
  // returned. A first call without an alert leaves no baseline, and the next alert with a time
  // above 0 is announced.
  if (!started_) {
    started_ = true;
    if (latest) newest_at_ = std::max(newest_at_.value_or(latest->at), latest->at);
    return std::nullopt;
  }
  if (!latest) return std::nullopt;
  if (latest->at > newest_at_.value_or(0)) {
    newest_at_ = latest->at;
    return latest;
  }
  newest_at_ = std::max(newest_at_.value_or(0), latest->at);
  return std::nullopt;
}

}  // namespace ondara::model
