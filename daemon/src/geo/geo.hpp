#pragma once
// The geo service: whether an address is local or public, and for a public one its country, its
// autonomous system (number and organisation) and whether that system is a content delivery
// network, answered from the installed geo-IP pack. Nothing is ever fetched from the network.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "geo/ip_address.hpp"
#include "geo/packed.hpp"

namespace ondac::daemon::geo {

enum class Scope : std::uint8_t { Local, Public };

// "local" or "public".
std::string_view scope_name(Scope scope);

// Private, loopback, link-local, shared, documentation, benchmarking, multicast and reserved
// ranges are local; an IPv4-mapped IPv6 address is judged as its IPv4 address.
Scope scope(const IpAddress& address);

struct GeoMatch {
  std::optional<std::string> country;
  std::optional<std::string> org;  // absent when the system is unknown or its name is empty
  std::optional<std::uint32_t> asn;
  bool cdn = false;
  bool operator==(const GeoMatch&) const = default;
};

// The geo facts of one address as replies carry them (flattened into the row).
struct Place {
  std::optional<Scope> scope;
  std::optional<std::string> country;
  std::optional<std::uint32_t> asn;
  std::optional<std::string> org;
  bool cdn = false;
  bool operator==(const Place&) const = default;
};

// The one lookup operation every caller (requests, new-network check) goes through.
class GeoLookup {
 public:
  virtual ~GeoLookup() = default;
  virtual std::optional<GeoMatch> lookup(const IpAddress& address) const = 0;
};

// Whether an AS number belongs to one of the content delivery networks the system knows.
bool is_cdn(std::uint32_t asn);

class PackedGeo final : public GeoLookup {
 public:
  PackedGeo() = default;  // no reader: every lookup answers nothing
  explicit PackedGeo(Packed reader) : reader_(std::move(reader)) {}

  // Copies the file into private read-only memory and validates it, so that a later rewrite of
  // the file cannot touch the tables in use; only a regular file is read (a FIFO or a device is
  // refused without blocking). Never fails: each problem is logged once as a warning ("GeoIP file
  // unavailable, lookup disabled", "GeoIP file cannot be mapped, lookup disabled", "GeoIP file is
  // not a valid packed file, lookup disabled") and gives no reader.
  static PackedGeo open(const std::filesystem::path& path);

  std::optional<GeoMatch> lookup(const IpAddress& address) const override;
  bool has_reader() const { return reader_.has_value(); }

 private:
  std::optional<Packed> reader_;
};

// No address (a stored text that does not parse): everything absent. Local: scope only, no
// lookup. Public: scope and whatever the lookup found.
Place place_of(const std::optional<IpAddress>& address, const GeoLookup& geo);

// The pack's path: `ONDACD_GEOIP_PACK` when set (it must be absolute), else the build setting
// (`<prefix>/share/ondara/geoip/geoip.pack`). Never a path relative to the working directory.
struct PackLocation {
  std::filesystem::path path;
  std::optional<std::string> refusal;  // why the path cannot be used
};
PackLocation pack_location();

// The process-wide instance, opened at the first call (once, other first callers wait).
const PackedGeo& bundled();

// How the RPC handlers and the monitor reach the geo service: the process-wide pack, or (tests)
// an instance they inject. The handle is called at each use, so the pack opens on first use.
using GeoHandle = std::function<const GeoLookup&()>;
GeoHandle bundled_handle();
// The handle's instance, or a lookup that answers nothing when the handle is empty.
const GeoLookup& resolve(const GeoHandle& handle);

}  // namespace ondac::daemon::geo
