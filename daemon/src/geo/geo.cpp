#include "geo/geo.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

// A mapping released when its last holder goes.
struct Mapping {
  void* address = nullptr;
  std::size_t length = 0;
  ~Mapping() {
    if (address) ::munmap(address, length);
  }
};

// The pack's bytes in private, read-only memory of the daemon's own. A map of the file itself
// would share the file's pages: truncating or rewriting the file in place (an administrator's
// `cp new old`) would then fault the next lookup with SIGBUS or change the tables under it. The
// copy is checked against the file's size and change time after the read, so a pack caught while
// it was being written is refused rather than read half old, half new.
Result<std::shared_ptr<const Mapping>, std::string> geo_private_copy(int fd,
                                                                     const struct stat& before) {
  auto mapping = std::make_shared<Mapping>();
  if (before.st_size <= 0) return std::shared_ptr<const Mapping>(std::move(mapping));
  const auto length = static_cast<std::size_t>(before.st_size);
  void* address =
      ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) return Failure{geo_errno_text(errno)};
  mapping->address = address;
  mapping->length = length;
  auto* out = static_cast<char*>(address);
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, out + got, length - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure{geo_errno_text(errno)};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  struct stat after {};
  if (::fstat(fd, &after) != 0) return Failure{geo_errno_text(errno)};
  if (got != length || after.st_size != before.st_size ||
      after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
      after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
    return Failure{std::string("the file changed while it was read")};
  }
  if (::mprotect(address, length, PROT_READ) != 0) return Failure{geo_errno_text(errno)};
  return std::shared_ptr<const Mapping>(std::move(mapping));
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

PackedGeo PackedGeo::open(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Non-blocking: a FIFO or a device named here must not hold the caller in open().
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    log::warn(kGeoTarget, "GeoIP file unavailable, lookup disabled",
              {{"path", path.string()}, {"error", geo_errno_text(errno)}});
    return PackedGeo{};
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    log::warn(kGeoTarget, "GeoIP file cannot be mapped, lookup disabled",
              {{"path", path.string()}, {"error", geo_errno_text(errno)}});
    return PackedGeo{};
  }
  if (!S_ISREG(st.st_mode)) {
    log::warn(kGeoTarget, "GeoIP file unavailable, lookup disabled",
              {{"path", path.string()}, {"error", "not a regular file"}});
    return PackedGeo{};
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    log::warn(kGeoTarget, "GeoIP file cannot be mapped, lookup disabled",
              {{"path", path.string()},
               {"error", fmt::format("{} bytes, more than the {} a pack may have", st.st_size, max_bytes)}});
    return PackedGeo{};
  }
  auto mapping = geo_private_copy(fd, st);
  if (!mapping.ok()) {
    log::warn(kGeoTarget, "GeoIP file cannot be mapped, lookup disabled",
              {{"path", path.string()}, {"error", mapping.error()}});
    return PackedGeo{};
  }
  const auto& held = *mapping;
  PackBytes bytes{
      std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(held->address), held->length),
      held};
  auto reader = Packed::parse(std::move(bytes));
  if (!reader) {
    log::warn(kGeoTarget, "GeoIP file is not a valid packed file, lookup disabled", {{"path", path.string()}});
    return PackedGeo{};
  }
  PackedGeo geo{std::move(*reader)};
  std::tm utc{};
  const std::time_t modified = st.st_mtim.tv_sec;
  if (::gmtime_r(&modified, &utc) != nullptr) {
    geo.data_date_ = fmt::format("{:04}-{:02}-{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
  }
  return geo;
}

std::optional<GeoMatch> PackedGeo::lookup(const IpAddress& address) const {
  const IpAddress a = address.unmapped();
  if (scope(a) == Scope::Local || !reader_) return std::nullopt;
  GeoMatch m;
  if (auto code = reader_->country(a)) m.country = std::string(*code);
  if (auto as = reader_->asn(a)) {
    m.asn = as->first;
    if (!as->second.empty()) m.org = std::string(as->second);
    m.cdn = is_cdn(as->first);
  }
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
