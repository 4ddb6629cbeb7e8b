#pragma once
// A connection's view of the live process list: which processes it wants as rows, in which order,
// how many, and which it must see in any case. Plain data, kept in the connection's context; the
// reader and the projection live in rpc/process_view.hpp.

#include <cstdint>
#include <string>
#include <vector>

namespace ondac::daemon::rpc::process_view {

enum class SortKey : std::uint8_t { Level, Cpu, Memory, Disk, Network, Energy, Name, Owner, Pid };
enum class LevelFilter : std::uint8_t { All, Critical, Warning, Normal };
enum class SigningFilter : std::uint8_t { All, Apple, ThirdParty, AdHoc, Unsigned };

struct Sort {
  SortKey key = SortKey::Level;
  bool descending = true;
  bool operator==(const Sort&) const = default;
};

// Every list is kept whole; only its first `kPinsPerList` entries take effect.
struct Pins {
  std::vector<std::int32_t> pids;
  std::vector<std::string> names;
  std::vector<std::string> name_prefixes;
  std::vector<std::string> teams;
  bool operator==(const Pins&) const = default;
};

struct ViewSpec {
  Sort sort;
  LevelFilter level = LevelFilter::All;
  SigningFilter signing = SigningFilter::All;
  std::string search;
  std::uint64_t limit = 150;  // kept as sent; applied clamped to 1..500
  Pins pins;
  bool operator==(const ViewSpec&) const = default;
};

inline constexpr std::size_t kPinsPerList = 64;
inline constexpr std::uint64_t kMaxViewRows = 500;

}  // namespace ondac::daemon::rpc::process_view
