#pragma once
// Which readings the daemon can take on the platform it runs on. It writes 0 into the fields it
// cannot measure, so a view asks here before it shows such a 0: a reading that is not measured is
// shown as absent ("—"), never as a measured nothing.

namespace ondara::model {

struct ReadingCapabilities {
  bool process_energy = true;   // energy used per process
  bool instructions = true;     // instructions and cycles per process (IPC)
  bool code_signatures = true;  // signing classes, signers and team ids of executables
  // The kernel's own peak of a process's footprint since it started. Without it (Linux) the daemon
  // sends the highest footprint it has seen, which misses what came before it watched.
  bool lifetime_peak_footprint = true;

  // Everything measured: the design's own platform, and tests of the figures themselves.
  static constexpr ReadingCapabilities all() { return {}; }
  // The daemon beside this app: the same build, so the same platform.
  static constexpr ReadingCapabilities this_platform() {
#if defined(__linux__)
    return {.process_energy = false,
            .instructions = false,
            .code_signatures = false,
            .lifetime_peak_footprint = false};
#else
    return all();
#endif
  }
  bool operator==(const ReadingCapabilities&) const = default;
};

}  // namespace ondara::model
