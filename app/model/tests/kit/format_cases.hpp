#pragma once
// The formatting table, shared by the plain test and the one under a German locale.

#include <functional>
#include <string>
#include <vector>

#include "ondara/model/kit/format.hpp"

namespace ondara::model::testing {

struct FormatCase {
  std::function<std::string()> format;
  std::string expected;
};

inline std::vector<FormatCase> format_cases() {
  using namespace ondara::model::format;
  return {
      {[] { return bytes(0); }, "0"},
      {[] { return bytes(999); }, "999 B"},
      {[] { return bytes(1000); }, "1 KB"},
      {[] { return bytes(1023); }, "1 KB"},
      {[] { return bytes(1024); }, "1 KB"},
      {[] { return bytes(1'022'975); }, "999 KB"},
      {[] { return bytes(1'044'480); }, "1.0 MB"},  // not "1020 KB"
      {[] { return bytes(1'048'575); }, "1.0 MB"},
      {[] { return bytes(1'048'576); }, "1.0 MB"},
      {[] { return bytes(104'805'171); }, "99.9 MB"},
      {[] { return bytes(104'857'599); }, "100 MB"},
      {[] { return bytes(104'857'600); }, "100 MB"},
      {[] { return bytes(1'047'527'423); }, "999 MB"},
      {[] { return bytes(1'069'547'520); }, "1.0 GB"},  // not "1020 MB"
      {[] { return bytes(1'073'741'824); }, "1.0 GB"},
      {[] { return bytes(UINT64_MAX); }, "17179869184.0 GB"},
      {[] { return rate(999.4); }, "999 B/s"},
      {[] { return rate(1023.4); }, "1 KB/s"},
      {[] { return rate(1024); }, "1 KB/s"},
      {[] { return rate(781'312); }, "763 KB/s"},
      {[] { return rate(1'044'480); }, "1.0 MB/s"},
      {[] { return rate(1'048'575); }, "1.0 MB/s"},
      {[] { return rate(1'048'576); }, "1.0 MB/s"},
      {[] { return rate(1'048'471'142); }, "999.9 MB/s"},
      {[] { return rate(1'048'576'000); }, "1.0 GB/s"},
      {[] { return rate(107'266'808'218.0); }, "99.9 GB/s"},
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
