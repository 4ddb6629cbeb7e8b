#pragma once
// What tells one run of a process from the next without reading its files: its CPU clock, which
// stands still while none of its threads runs, and a pidfd, which names the run and not the pid.

#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace ondac::sys::pidrun {

// The process CPU clock of another process, as glibc builds it (CPUCLOCK_SCHED of the process).
inline clockid_t process_cpu_clock(std::int32_t pid) {
  return static_cast<clockid_t>((~static_cast<unsigned>(pid) << 3) | 2u);
}

// A pidfd of the process holding `pid` now, or -1 (an old kernel, or no such process).
inline int open_pidfd(std::int32_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Whether the run of a pidfd has ended (a zombie's pidfd reads as ready too), or the pidfd cannot
// tell.
inline bool pidfd_ended(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

}  // namespace ondac::sys::pidrun
