// libFuzzer target of the geo-IP pack reader: the input becomes a pack (its header's counts kept
// small and the length fitted to them, so that most inputs parse and the lookups run over
// arbitrary tables), then addresses taken from the input are looked up in every table. Any read
// outside the bytes is caught by the address sanitizer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "geo/geo.hpp"
#include "geo/packed.hpp"

using namespace ondac::daemon::geo;

namespace {

std::uint32_t fuzz_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

void fuzz_lookups(const Packed& reader, const std::uint8_t* data, std::size_t size) {
  const PackedGeo geo(reader);
  for (std::size_t at = 0; at + 16 <= size && at < 64 * 16; at += 16) {
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), data + at, 16);
    const auto v6 = IpAddress::v6(bytes);
    const auto v4 = IpAddress::v4(fuzz_u32(data + at));
    for (const auto& a : {v4, v6, v6.unmapped()}) {
      (void)reader.country(a);
      (void)reader.asn(a);
      (void)place_of(a, geo);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input exactly as a file.
  {
    auto owned = std::make_shared<std::vector<std::uint8_t>>(data, data + size);
    if (auto reader = Packed::parse(PackBytes{std::span<const std::uint8_t>(owned->data(), owned->size()), owned})) {
      fuzz_lookups(*reader, data, size);
    }
  }
  if (size < kPackHeaderBytes) return 0;
  // The input fitted to its own counts.
  auto fitted = std::make_shared<std::vector<std::uint8_t>>(data, data + size);
  auto& b = *fitted;
  std::memcpy(b.data(), kPackMagic.data(), kPackMagic.size());
  const std::uint64_t widths[7] = {2, 5, 17, 8, 20, 12, 1};
  std::uint64_t total = kPackHeaderBytes;
  for (std::size_t i = 0; i < 7; ++i) {
    const std::uint32_t count = fuzz_u32(&b[8 + 4 * i]) % 200;
    for (int k = 0; k < 4; ++k) b[8 + 4 * i + k] = static_cast<std::uint8_t>(count >> (8 * k));
    total += widths[i] * count;
  }
  b.resize(total, 0);
  auto reader = Packed::parse(PackBytes{std::span<const std::uint8_t>(b.data(), b.size()), fitted});
  if (!reader) __builtin_trap();  // a fitted length must parse
  fuzz_lookups(*reader, data, size);
  return 0;
}
