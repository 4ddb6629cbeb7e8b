#pragma once
// Processor tick counters, memory, load, pressure, disk space, processor count and boot session of
// the machine.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "sys/roots.hpp"

namespace ondac::sys {

// Cumulative ticks of one logical processor, full width as the kernel counts them.
struct CoreTicks {
  std::uint64_t user = 0;    // user mode at normal priority, guest time left out
  std::uint64_t nice = 0;    // user mode at lowered priority, guest time left out
  std::uint64_t system = 0;  // kernel mode, interrupts included
  std::uint64_t idle = 0;    // idle, waiting for I/O included
  bool operator==(const CoreTicks&) const = default;
};

// One entry per logical processor in processor order; the error is a text for logs.
Result<std::vector<CoreTicks>, std::string> core_ticks(const Roots& roots);

// The same from the statistics file kept open between readings. Thread-safe.
class CoreTicksReader {
 public:
  explicit CoreTicksReader(const Roots& roots);
  ~CoreTicksReader();
  CoreTicksReader(const CoreTicksReader&) = delete;
  CoreTicksReader& operator=(const CoreTicksReader&) = delete;
  Result<std::vector<CoreTicks>, std::string> read();

  // A mark of now for `read_since`: the readings begun so far.
  std::uint64_t mark() const;
  // The latest reading when it was begun after `mark` was taken, by whichever caller, and came
  // out whole; otherwise a reading now. A reader that wants the ticks of a moment no earlier than
  // its mark is then served by another reader's file read that lies between the two.
  Result<std::vector<CoreTicks>, std::string> read_since(std::uint64_t mark);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Memory of the machine in bytes.
struct MemoryReading {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  std::uint64_t active = 0;
  std::uint64_t wired = 0;       // memory the kernel cannot page out
  std::uint64_t compressed = 0;  // compressed copies of pages held in memory
  std::uint64_t swap_total = 0;
  std::uint64_t swap_used = 0;
  bool operator==(const MemoryReading&) const = default;
};

// The error is a text naming the source: "read /proc/meminfo failed: ...".
Result<MemoryReading, std::string> read_memory(const Roots& roots);

// Load averages over 1, 5 and 15 minutes; the error names the source.
Result<std::array<double, 3>, std::string> read_load_average(const Roots& roots);

// The memory pressure level 1 (normal), 2 (warning) or 4 (critical); absent when the kernel does
// not report pressure.
std::optional<std::uint8_t> read_memory_pressure(const Roots& roots);

struct DiskSpace {
  std::uint64_t free = 0;  // bytes available to unprivileged users
  std::uint64_t total = 0;
};

// The first of the paths whose file system answers; absent when none does.
std::optional<DiskSpace> read_disk_space(const std::vector<std::string>& paths);

// Processors online now.
std::optional<std::uint32_t> read_online_cpus(const Roots& roots);

// The readings above (but the disk space) from one reader that keeps the files it reads open
// between readings (one read each, `fileio::KeptFile`) and remembers which zram devices there are.
// The zram devices are listed again only when the kernel's count of device events
// (`/sys/kernel/uevent_seqnum`, read before the listing) has moved since the last listing: adding
// or removing a block device, zram included, always sends such an event. They are listed at every
// reading when that count cannot be read, or when a device listed could not be read. So too the
// list of online processors: a processor brought online or taken offline sends such an event, and
// while the count stands the count of processors read at it stands. Thread-safe.
class MachineReader {
 public:
  explicit MachineReader(Roots roots);
  ~MachineReader();
  MachineReader(const MachineReader&) = delete;
  MachineReader& operator=(const MachineReader&) = delete;

  Result<MemoryReading, std::string> memory();
  Result<std::array<double, 3>, std::string> load_average();
  std::optional<std::uint8_t> memory_pressure();
  std::optional<std::uint32_t> online_cpus();

  // zram device listings made so far (tests).
  std::uint64_t zram_listings() const;
  // Readings of the online processors' list made so far (tests).
  std::uint64_t online_reads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The kernel's identifier of this boot.
std::optional<std::string> read_boot_session(const Roots& roots);

}  // namespace ondac::sys
