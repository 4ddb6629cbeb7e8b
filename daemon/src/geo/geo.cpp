#include "geo/geo.hpp"
#include "geo/pack_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/log.hpp"
#include "lib/result.hpp"

#ifndef ONDARA_GEOIP_PACK
#define ONDARA_GEOIP_PACK "/usr/local/share/ondara/geoip/geoip.pack"
#endif

namespace ondac::daemon::geo {
namespace {

constexpr std::string_view kGeoTarget = "ondacd::geo";

constexpr std::array<std::uint32_t, 9> kCdnAsns{12222, 13335, 15169, 16625, 19551,
                                                20940, 22822, 54113, 60068};

struct V4Range {
  std::uint32_t base;
  std::uint8_t prefix;
};

constexpr std::array<V4Range, 14> kLocalV4{{
    {0x00000000, 8},   // this network
    {0x0A000000, 8},   // private
    {0x64400000, 10},  // shared address space
    {0x7F000000, 8},   // loopback
    {0xA9FE0000, 16},  // link-local
    {0xAC100000, 12},  // private
    {0xC0000000, 24},  // protocol assignments
    {0xC0000200, 24},  // documentation
    {0xC0A80000, 16},  // private
    {0xC6120000, 15},  // benchmarking
    {0xC6336400, 24},  // documentation
    {0xCB007100, 24},  // documentation
    {0xE0000000, 4},   // multicast
    {0xF0000000, 4},   // reserved, broadcast included
}};

bool geo_in(std::uint32_t value, const V4Range& r) {
  const std::uint32_t mask = r.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - r.prefix);
  return (value & mask) == r.base;
}

std::string geo_errno_text(int error) { return std::strerror(error); }

// A pack read from its file, or the warning that says why not (with its `error` field, if any).
struct GeoLoaded {
  std::shared_ptr<const PackFile> pack;
  std::optional<std::string> data_date;
  std::string warning;
  std::optional<std::string> error;
};

// The identity of the file the path names now; none when there is none.
std::optional<PackIdentity> geo_path_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return PackIdentity::of(st);
}

GeoLoaded geo_load(const std::filesystem::path& path, std::uint64_t max_bytes) {
  constexpr std::string_view kUnavailable = "GeoIP file unavailable, lookup disabled";
  constexpr std::string_view kUnmappable = "GeoIP file cannot be mapped, lookup disabled";
  const auto failed = [](std::string_view warning, std::optional<std::string> error) {
    return GeoLoaded{nullptr, std::nullopt, std::string(warning), std::move(error)};
  };
  // Non-blocking: a FIFO or a device named here must not hold the caller in open().
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failed(kUnavailable, geo_errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return failed(kUnmappable, geo_errno_text(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed(kUnavailable, std::string("not a regular file"));
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return failed(kUnmappable, fmt::format("{} bytes, more than the {} a pack may have", st.st_size, max_bytes));
  }
  const PackIdentity identity = PackIdentity::of(st);
  auto loaded = PackFile::load(fd, identity);  // closes fd with the pack, or at once on failure
  if (!loaded.ok()) {
    if (loaded.error() == "not a pack") return failed("GeoIP file is not a valid packed file, lookup disabled", std::nullopt);
    return failed(kUnmappable, loaded.error());
  }
  // A pack caught while it was being written is refused rather than read half old, half new.
  struct stat after {};
  if (::fstat((*loaded)->fd(), &after) != 0 || !(PackIdentity::of(after) == identity)) {
    return failed(kUnmappable, std::string("the file changed while it was read"));
  }
  GeoLoaded out;
  out.pack = std::move(loaded).value();
  std::tm utc{};
  const std::time_t modified = st.st_mtim.tv_sec;
  if (::gmtime_r(&modified, &utc) != nullptr) {
    out.data_date = fmt::format("{:04}-{:02}-{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
  }
  return out;
}

void geo_warn(const std::filesystem::path& path, const GeoLoaded& loaded) {
  if (loaded.error) {
    log::warn(kGeoTarget, loaded.warning, {{"path", path.string()}, {"error", *loaded.error}});
  } else {
    log::warn(kGeoTarget, loaded.warning, {{"path", path.string()}});
  }
}

// Answers nothing; what an empty handle resolves to.
const PackedGeo& geo_none() {
  static const PackedGeo none;
  return none;
}

}  // namespace

std::string_view scope_name(Scope scope) { return scope == Scope::Local ? "local" : "public"; }

Scope scope(const IpAddress& address) {
  const IpAddress a = address.unmapped();
  if (a.is_v4()) {
    const auto value = static_cast<std::uint32_t>(a.number().lo);
    for (const auto& r : kLocalV4) {
      if (geo_in(value, r)) return Scope::Local;
    }
    return Scope::Public;
  }
  const auto& b = a.bytes;
  bool zero_but_last = true;
  for (std::size_t i = 0; i < 15; ++i) zero_but_last = zero_but_last && b[i] == 0;
  if (zero_but_last && (b[15] == 0 || b[15] == 1)) return Scope::Local;  // :: and ::1
  if (b[0] == 0xff) return Scope::Local;                                 // multicast ff00::/8
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return Scope::Local;        // link-local fe80::/10
  if ((b[0] & 0xfe) == 0xfc) return Scope::Local;                        // unique local fc00::/7
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return Scope::Local;  // 2001:db8::/32
  return Scope::Public;
}

bool is_cdn(std::uint32_t asn) {
  for (auto n : kCdnAsns) {
    if (n == asn) return true;
  }
  return false;
}

// The pack of a PackedGeo read from its file, its reading again once the file changed, and the
// answers of the last addresses looked up in it.
struct PackedGeo::FileState {
  // Answers kept, two for each hash of the address: the daemon asks for the same remote addresses
  // pass after pass, and a lookup read from the file costs some positioned reads.
  static constexpr std::size_t kKept = 1024;
  struct Kept {
    IpAddress address;
    std::uint64_t generation = 0;  // of the pack it was read from; 0: none
    std::optional<GeoMatch> match;
  };
  std::filesystem::path path;
  std::uint64_t max_bytes = kMaxPackBytes;
  std::mutex mutex;
  std::shared_ptr<const PackFile> pack;  // guarded; null once a reading again failed
  std::uint64_t generation = 1;          // guarded; a new one for each pack read
  std::optional<std::string> data_date;  // guarded
  // What the path named when a reading again failed (none: nothing); read again once it differs.
  std::optional<PackIdentity> failed_on;  // guarded
  std::vector<Kept> kept;                 // guarded; sized at the first answer kept

  // The first of the two places an address may be kept in.
  static std::size_t pair_of(const IpAddress& a) {
    const U128 n = a.number();
    std::uint64_t h = (n.lo ^ (n.hi * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    return static_cast<std::size_t>(h % (kKept / 2)) * 2;
  }

  // The pack to read from (where the last reading failed, the path is read again if it names
  // another file now), and the answer kept for `a` from it, if any.
  std::shared_ptr<const PackFile> current(const IpAddress& a, std::optional<std::optional<GeoMatch>>& answer) {
    std::lock_guard lock(mutex);
    if (!pack && geo_path_identity(path) != failed_on) read_again();
    if (pack && !kept.empty()) {
      const std::size_t at = pair_of(a);
      for (std::size_t i = at; i < at + 2; ++i) {
        if (kept[i].generation == generation && kept[i].address == a) {
          answer = kept[i].match;
          // The other place goes first when one must make room.
          if (i == at + 1) std::swap(kept[at], kept[at + 1]);
          break;
        }
      }
    }
    return pack;
  }

  void keep(const std::shared_ptr<const PackFile>& read_from, const IpAddress& a, const std::optional<GeoMatch>& match) {
    std::lock_guard lock(mutex);
    if (pack != read_from) return;
    if (kept.empty()) kept.resize(kKept);
    const std::size_t at = pair_of(a);
    kept[at + 1] = std::move(kept[at]);
    kept[at] = Kept{a, generation, match};
  }

  // `seen` no longer matches the file at the path: reads the path again, unless another lookup
  // did since.
  void changed(const std::shared_ptr<const PackFile>& seen) {
    std::lock_guard lock(mutex);
    if (pack == seen) read_again();
  }

 private:
  void read_again() {
    pack.reset();
    data_date.reset();
    ++generation;
    const auto before = geo_path_identity(path);
    GeoLoaded loaded = geo_load(path, max_bytes);
    if (!loaded.pack) {
      geo_warn(path, loaded);
      failed_on = before;
      return;
    }
    pack = std::move(loaded.pack);
    data_date = std::move(loaded.data_date);
    log::info(kGeoTarget, "GeoIP pack ready", {{"path", path.string()}, {"data_date", data_date.value_or("unknown")}});
  }
};

PackedGeo PackedGeo::open(const std::filesystem::path& path, std::uint64_t max_bytes) {
  GeoLoaded loaded = geo_load(path, max_bytes);
  if (!loaded.pack) {
    geo_warn(path, loaded);
    return PackedGeo{};
  }
  PackedGeo geo;
  geo.file_ = std::make_shared<FileState>();
  geo.file_->path = path;
  geo.file_->max_bytes = max_bytes;
  geo.file_->pack = std::move(loaded.pack);
  geo.file_->data_date = std::move(loaded.data_date);
  return geo;
}

bool PackedGeo::has_reader() const {
  if (reader_) return true;
  if (!file_) return false;
  std::lock_guard lock(file_->mutex);
  return file_->pack != nullptr;
}

std::optional<std::string> PackedGeo::data_date() const {
  if (!file_) return std::nullopt;
  std::lock_guard lock(file_->mutex);
  return file_->data_date;
}

std::optional<GeoMatch> PackedGeo::lookup(const IpAddress& address) const {
  const IpAddress a = address.unmapped();
  if (scope(a) == Scope::Local) return std::nullopt;
  GeoMatch m;
  if (reader_) {
    if (auto code = reader_->country(a)) m.country = std::string(*code);
    if (auto as = reader_->asn(a)) {
      m.asn = as->first;
      if (!as->second.empty()) m.org = std::string(as->second);
    }
  } else if (file_) {
    std::optional<std::optional<GeoMatch>> kept;
    const auto pack = file_->current(a, kept);
    if (!pack) return std::nullopt;
    bool read = true;
    if (!kept) {
      PackAnswer answer = pack->lookup(a);
      read = answer.read;
      m.country = std::move(answer.country);
      if (answer.asn) {
        m.asn = answer.asn->first;
        if (!answer.asn->second.empty()) m.org = std::move(answer.asn->second);
      }
    }
    // Answered from the pack it loaded only while the path names that file, unchanged: checked
    // after the reads, since a write changes the file's times before its bytes. A kept answer is
    // checked too, so that a change is noticed at the next lookup whatever it asks.
    if (!read || geo_path_identity(file_->path) != pack->identity()) {
      file_->changed(pack);
      return std::nullopt;
    }
    if (kept) return *kept;
    if (m.asn) m.cdn = is_cdn(*m.asn);
    std::optional<GeoMatch> match;
    if (m.country || m.asn) match = std::move(m);
    file_->keep(pack, a, match);
    return match;
  } else {
    return std::nullopt;
  }
  if (m.asn) m.cdn = is_cdn(*m.asn);
  if (!m.country && !m.asn) return std::nullopt;
  return m;
}

Place place_of(const std::optional<IpAddress>& address, const GeoLookup& geo) {
  Place p;
  if (!address) return p;
  p.scope = scope(*address);
  if (*p.scope == Scope::Local) return p;
  if (auto m = geo.lookup(*address)) {
    p.country = std::move(m->country);
    p.asn = m->asn;
    p.org = std::move(m->org);
    p.cdn = m->cdn;
  }
  return p;
}

PackLocation pack_location() {
  if (const char* env = std::getenv("ONDACD_GEOIP_PACK"); env && *env) {
    std::filesystem::path path(env);
    if (!path.is_absolute()) return PackLocation{std::move(path), std::string("not an absolute path")};
    return PackLocation{std::move(path), std::nullopt};
  }
  return PackLocation{std::filesystem::path(ONDARA_GEOIP_PACK), std::nullopt};
}

void PackLoader::start(const Run& run) {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::Idle) return;
    state_ = State::Reading;
  }
  run([this] {
    PackedGeo read = open_();
    std::lock_guard lock(mutex_);
    pack_.emplace(std::move(read));
    state_ = State::Ready;
    ready_.store(true, std::memory_order_release);
  });
}

const PackedGeo& PackLoader::get() {
  if (ready_.load(std::memory_order_acquire)) return *pack_;
  std::lock_guard lock(mutex_);
  if (state_ == State::Reading) return geo_none();
  if (state_ == State::Idle) {
    pack_.emplace(open_());
    state_ = State::Ready;
    ready_.store(true, std::memory_order_release);
  }
  return *pack_;
}

namespace {

PackLoader& geo_bundled_loader() {
  static PackLoader loader([] {
    const auto where = pack_location();
    if (where.refusal) {
      log::warn(kGeoTarget, "GeoIP file unavailable, lookup disabled",
                {{"path", where.path.string()}, {"error", *where.refusal}});
      return PackedGeo{};
    }
    PackedGeo geo = PackedGeo::open(where.path);
    if (geo.has_reader()) {
      log::info(kGeoTarget, "GeoIP pack ready",
                {{"path", where.path.string()}, {"data_date", geo.data_date().value_or("unknown")}});
    }
    return geo;
  });
  return loader;
}

}  // namespace

const PackedGeo& bundled() { return geo_bundled_loader().get(); }

void load_bundled_on(const PackLoader::Run& run) { geo_bundled_loader().start(run); }

GeoHandle bundled_handle() {
  return []() -> const GeoLookup& { return bundled(); };
}

const GeoLookup& resolve(const GeoHandle& handle) { return handle ? handle() : geo_none(); }

}  // namespace ondac::daemon::geo
