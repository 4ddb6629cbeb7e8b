#pragma once
// The short texts of quantities that every view and the menu bar show. Units are powers of 1024
// although written KB, MB and GB. Decimals always use a point, whatever the locale.

#include <cstdint>
#include <string>

namespace ondara::model::format {

std::string bytes(std::uint64_t b);        // "0", "1023 B", "1 KB", "100.0 MB", "100 MB", "1.0 GB"
std::string rate(double bytes_per_sec);    // "1023 B/s", "1 KB/s", "1.0 MB/s", "1.0 GB/s", "100 GB/s"
std::string cores(double c);               // "0.50 cores", "1.0 core", "2.0 cores"
std::string cpu(double percent_of_core);   // cores(p / 100)
std::string gigabytes(std::uint64_t b);    // "9.9G", "10G"
std::string temperature(double celsius);   // "45.3°C"
std::string amperage(std::int32_t milliamperes);  // "999 mA", "-1.5 A"

}  // namespace ondara::model::format
