#pragma once
// The geo-IP pack read in place from its file: the header, the country codes and one key in every
// `kPackIndexStride` of each range table are held in memory (some hundred KiB for the installed
// pack, against its tens of MiB); a lookup reads the block of keys its address falls in, the
// range's value and, for an autonomous system, its record and name, each by one positioned read
// through the page cache, which the daemon does not hold as its own memory. The answers are those
// of `Packed` over the same bytes.
//
// The file is not copied, so a rewrite or truncation in place changes what the reads see: every
// read is checked (a short read fails), and whoever holds the reader compares the file's identity
// (`PackIdentity`) after the reads to tell answers read from the pack it loaded from those read
// while it changed.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geo/ip_address.hpp"
#include "geo/packed.hpp"
#include "lib/result.hpp"

namespace ondac::daemon::geo {

// Keys of a range table per block: a lookup reads one block (at most 1 KiB of IPv6 keys).
inline constexpr std::uint64_t kPackIndexStride = 64;

// What tells one version of a file from another: the file (device and inode), its size and its
// change and modification times.
struct PackIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
  static PackIdentity of(const struct stat& st);
  bool operator==(const PackIdentity&) const = default;
};

// One lookup's facts, read from the file.
struct PackAnswer {
  bool read = true;  // false: a read failed (the file was cut short under the reader)
  std::optional<std::string> country;
  std::optional<std::pair<std::uint32_t, std::string>> asn;
};

class PackFile {
 public:
  // Reads the layout and the index of the open regular file `fd` (taken over, closed with the
  // last holder), whose identity is `identity`. The error says what failed; a pack whose layout
  // does not fit its size gives "not a pack".
  static Result<std::shared_ptr<const PackFile>, std::string> load(int fd, const PackIdentity& identity);

  ~PackFile();
  PackFile(const PackFile&) = delete;
  PackFile& operator=(const PackFile&) = delete;

  // The country and the autonomous system of `address` (already unmapped), as `Packed::country`
  // and `Packed::asn` give them over the same bytes.
  PackAnswer lookup(const IpAddress& address) const;
  // The range index of `address` in `table`, as `Packed::find` gives it; `read` false when a
  // read failed.
  std::optional<std::uint32_t> find(PackLayout::Table table, U128 address, bool& read) const;

  const PackIdentity& identity() const { return identity_; }
  int fd() const { return fd_; }
  // Bytes the reader holds in memory (its index and codes).
  std::size_t held_bytes() const;

 private:
  PackFile() = default;
  bool read_at(std::uint64_t offset, void* out, std::size_t length) const;

  int fd_ = -1;
  PackIdentity identity_;
  PackLayout layout_;
  std::vector<std::uint8_t> countries_;  // the codes, where they are few enough to hold
  std::vector<U128> index_[4];           // every kPackIndexStride-th key of each table
};

}  // namespace ondac::daemon::geo
