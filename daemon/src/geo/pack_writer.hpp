#pragma once
// Builds a geo-IP pack from range CSV files: the writer behind `geo-pack build` and behind every
// fixture pack of the tests. Rows are "start,end,code" (country files) or "start,end,asn,org"
// (AS files; the organisation may be quoted); both ends are inclusive. A first line that is not a
// range is a header and skipped; every other line must be a range, or the build fails naming the
// file and the line.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "geo/ip_address.hpp"
#include "lib/result.hpp"

namespace ondac::daemon::geo {

struct PackSummary {
  std::uint64_t country_v4_keys = 0;
  std::uint64_t country_v6_keys = 0;
  std::uint64_t asn_v4_keys = 0;
  std::uint64_t asn_v6_keys = 0;
  std::uint64_t countries = 0;
  std::uint64_t asns = 0;
  std::uint64_t as0_rows = 0;  // AS 0 ("not routed") rows, written as gaps
  std::uint64_t overlaps = 0;  // ranges that start inside another one (the later start holds)
  std::uint64_t bytes = 0;
};

class PackWriter {
 public:
  enum class Kind : std::uint8_t { Country, Asn };

  // Reads one CSV file's text. The error names the file and the line.
  Result<std::monostate, std::string> add_csv(Kind kind, std::string_view file, std::string_view text);

  // The pack: keys sorted, a value-0 key after each gap, equal neighbours merged, one record per
  // AS number. Where ranges overlap, the one that starts last holds (an outer range resumes after
  // an inner one ends). Fails only when the names pass the format's 4 GiB.
  Result<std::vector<std::uint8_t>, std::string> build(PackSummary* summary = nullptr) const;

 private:
  struct Range {
    U128 first;
    U128 last;
    std::uint32_t value = 0;  // 0: no data; v: entry v - 1
    std::string where;        // "file:line"
  };
  // [kind][family]
  std::vector<Range>& ranges(Kind kind, IpAddress::Family family);

  std::vector<Range> country_v4_;
  std::vector<Range> country_v6_;
  std::vector<Range> asn_v4_;
  std::vector<Range> asn_v6_;
  std::vector<std::string> codes_;              // index order
  std::map<std::string, std::uint32_t> code_index_;
  struct Record {
    std::uint32_t asn = 0;
    std::string org;
  };
  std::vector<Record> records_;                 // index order
  std::map<std::uint32_t, std::uint32_t> record_index_;
  std::uint64_t as0_rows_ = 0;
};

}  // namespace ondac::daemon::geo
