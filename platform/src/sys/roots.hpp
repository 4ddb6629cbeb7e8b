#pragma once
// Where the facility layer finds the kernel's files. Tests point the roots into a fixture tree;
// there a `<file>.errno` file beside a fixture file makes opening or reading it fail with that errno
// (file modes cannot stop a test that runs as root).

#include <string>

namespace ondac::sys {

struct Roots {
  std::string proc = "/proc";
  std::string sys = "/sys";
  std::string etc = "/etc";
  std::string run = "/run";
  std::string dev = "/dev";
  bool errno_sidecars = false;

  static Roots live() { return {}; }
  // proc, sys, etc, run and dev below one fixture folder, sidecars honoured.
  static Roots fixture(const std::string& base) {
    return {base + "/proc", base + "/sys", base + "/etc", base + "/run", base + "/dev", true};
  }
};

}  // namespace ondac::sys
