#pragma once
// The geo service: whether an address is local or public, and for a public one its country, its
// autonomous system (number and organisation) and whether that system is a content delivery
// network, answered from the installed geo-IP pack. Nothing is ever fetched from the network.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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

// The largest file read as a pack. The installed pack is some tens of MiB; a file many times that
// is not a pack, and copying it would cost the daemon its size in memory and seconds of reading.
inline constexpr std::uint64_t kMaxPackBytes = std::uint64_t{256} << 20;

class PackedGeo final : public GeoLookup {
 public:
  PackedGeo() = default;  // no reader: every lookup answers nothing
  explicit PackedGeo(Packed reader) : reader_(std::move(reader)) {}

  // Reads the pack in place from its file (see `PackFile`): its layout and a small index are
  // read at once and validated, the rest at each lookup through the page cache, so the daemon
  // holds no copy of the tables. Only a regular file of at most `max_bytes` is read (a FIFO or a
  // device is refused without blocking). Never fails: each problem is logged once as a warning
  // ("GeoIP file unavailable, lookup disabled", "GeoIP file cannot be mapped, lookup disabled"
  // (also for a file above the bound), "GeoIP file is not a valid packed file, lookup disabled")
  // and gives no reader.
  //
  // A lookup answers only from the pack it loaded: when the file at the path is no longer that
  // one, unchanged (rewritten or truncated in place, replaced or removed), the lookup answers
  // nothing and the path is read again as at opening; a file found unusable then is tried again
  // once the path names another.
  static PackedGeo open(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxPackBytes);

  std::optional<GeoMatch> lookup(const IpAddress& address) const override;
  bool has_reader() const;
  // The date of the pack's data: the file's modification time (the installer sets it to the data
  // date) as "YYYY-MM-DD" in UTC; none without a reader.
  std::optional<std::string> data_date() const;

  struct FileState;

 private:
  std::optional<Packed> reader_;
  std::shared_ptr<FileState> file_;  // the pack read from its file, shared by copies
};

// Reads a pack once for the whole process. Copying the installed pack takes a while, and a file
// near the bound takes seconds: the daemon has it read on a worker at start-up (`start`), and until
// then a lookup answers nothing rather than hold a request, or the event loop, for it.
class PackLoader {
 public:
  using Open = std::function<PackedGeo()>;
  using Run = std::function<void(std::function<void()>)>;
  explicit PackLoader(Open open) : open_(std::move(open)) {}

  // Has `run` read the pack (once; later calls do nothing).
  void start(const Run& run);
  // The pack once read. Before `start`, the first caller reads it here (others wait for it);
  // after `start`, until the read has ended, a pack that answers nothing.
  const PackedGeo& get();

 private:
  enum class State : std::uint8_t { Idle, Reading, Ready };
  Open open_;
  std::mutex mutex_;
  State state_ = State::Idle;    // guarded by mutex_
  std::optional<PackedGeo> pack_;  // set once, before `ready_`
  std::atomic<bool> ready_{false};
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

// The process-wide instance: read by `load_bundled_on`, or else at the first call (once, other
// first callers wait); see PackLoader. Its reading logs whether the pack is usable: "GeoIP pack
// ready" with `path` and `data_date`, or one of the warnings of PackedGeo::open.
const PackedGeo& bundled();
// Reads the process-wide instance with `run` (the daemon's workers, at start-up).
void load_bundled_on(const PackLoader::Run& run);

// How the RPC handlers and the monitor reach the geo service: the process-wide pack, or (tests)
// an instance they inject. The handle is called at each use, so the pack opens on first use.
using GeoHandle = std::function<const GeoLookup&()>;
GeoHandle bundled_handle();
// The handle's instance, or a lookup that answers nothing when the handle is empty.
const GeoLookup& resolve(const GeoHandle& handle);

}  // namespace ondac::daemon::geo
