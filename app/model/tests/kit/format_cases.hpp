/*
 * Pairs calls to the byte, rate, core, current and temperature formatters with the exact text each
 * must give. A test takes the whole table, calls each entry and compares the results. The calls
 * are deferred, so the table itself holds no formatted text and one list of expectations serves
 * whichever locale a test has set.
 */
#pragma once
// The formatting table, shared by the plain test and the one under a German locale.

#include <functional>
#include <string>
#include <vector>

#include "ondara/model/kit/format.hpp"

namespace ondara::model::testing {

struct FormatCase {
  // Runs when the test calls it, so it formats under the locale in force then, not the one in
  // force while the table was built.
  std::function<std::string()> format;
  std::string expected;
};

inline std::vector<FormatCase> format_cases() {
  using namespace ondara::model::format;
  // The unit is picked before rounding: 1'048'575 bytes are just under 1024 KB and print as "1024
  // KB", one byte more as "1.0 MB". Rates leave MB sooner: 1'048'576'000 is 1000 MB and already
  // prints as "1.0 GB/s".
  return {
      {[] { return bytes(0); }, "0"},
      {[] { return bytes(1023); }, "1023 B"},
      {[] { return bytes(1024); }, "1 KB"},
      {[] { return bytes(1'048'575); }, "1024 KB"},
      {[] { return bytes(1'048'576); }, "1.0 MB"},
      {[] { return bytes(104'857'599); }, "100.0 MB"},
      {[] { return bytes(104'857'600); }, "100 MB"},
      {[] { return bytes(1'073'741'823); }, "1024 MB"},
      {[] { return bytes(1'073'741'824); }, "1.0 GB"},
      {[] { return bytes(UINT64_MAX); }, "17179869184.0 GB"},
      {[] { return rate(1023.4); }, "1023 B/s"},
      {[] { return rate(1024); }, "1 KB/s"},
      {[] { return rate(1'048'575); }, "1024 KB/s"},
      {[] { return rate(1'048'576); }, "1.0 MB/s"},
      {[] { return rate(1'048'576'000); }, "1.0 GB/s"},
      {[] { return rate(107'374'182'400.0); }, "100 GB/s"},
      {[] { return rate(-3); }, "-3 B/s"},
      {[] { return cores(0.5); }, "0.50 cores"},
      {[] { return cores(0.999); }, "1.00 cores"},
      {[] { return cores(1.0); }, "1.0 core"},
      {[] { return cores(1.04); }, "1.0 core"},
      {[] { return cores(1.05); }, "1.1 cores"},  // 1.05 is stored a little above
      {[] { return cores(2); }, "2.0 cores"},
      {[] { return cpu(250); }, "2.5 cores"},
      {[] { return gigabytes(static_cast<std::uint64_t>(9.99 * 1073741824.0)); }, "10.0G"},
      {[] { return gigabytes(10ull << 30); }, "10G"},
      {[] { return gigabytes(0); }, "0.0G"},
      {[] { return amperage(999); }, "999 mA"},
      {[] { return amperage(-999); }, "-999 mA"},
      {[] { return amperage(1000); }, "1.0 A"},
      {[] { return amperage(-1500); }, "-1.5 A"},
      {[] { return temperature(45.26); }, "45.3°C"},
  };
}

}  // namespace ondara::model::testing
