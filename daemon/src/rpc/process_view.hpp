#pragma once
// The process view: reading a connection's `ViewSpec` from request parameters, and projecting a
// snapshot of scored processes through it into the small record that is sent in place of the
// whole snapshot (the SetProcessView reply and the ProcessView notification).
//
// Pulls in JSON values; include it from RPC sources only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_value.hpp"
#include "lib/process.hpp"
#include "lib/result.hpp"
#include "rpc/view_spec.hpp"

namespace ondac {
class JsonSink;
}

namespace ondac::daemon::rpc::process_view {

// The spec in `params` (null reads as the empty object: every field at its default), or the
// text of the first fault found, as the request reader words it.
Result<ViewSpec, std::string> read_view_spec(const Json& params);

struct Counts {
  std::uint64_t total = 0;
  std::uint64_t normal = 0;
  std::uint64_t warning = 0;
  std::uint64_t critical = 0;
  std::uint64_t apple = 0;
  std::uint64_t third_party = 0;
  std::uint64_t ad_hoc = 0;
  std::uint64_t unsigned_count = 0;  // "unsigned" on the wire
};

struct Sums {
  double disk_bytes_per_sec = 0;
  double net_bytes_per_sec = 0;
  double watts = 0;
};

struct DisplayName {
  std::string name;
  std::string display;
  bool operator==(const DisplayName&) const = default;
};

// Rows and extra are indices into the snapshot that was projected; write the view with that
// same snapshot.
struct ProcessView {
  std::uint64_t observed_at = 0;
  std::uint64_t total = 0;
  std::uint64_t matching = 0;
  Counts counts;
  Sums sums;
  std::vector<std::size_t> rows;
  std::vector<std::size_t> extra;
  std::vector<DisplayName> names;  // ascending byte order of name
};

// Never fails; an empty snapshot gives an empty view.
ProcessView project(const std::vector<ScoredProcess>& processes, const ViewSpec& spec);

// Members in declared order (the notification); through a tree builder they come out sorted.
void write_json(JsonSink& sink, const ProcessView& view, const std::vector<ScoredProcess>& processes);
Json to_json(const ProcessView& view, const std::vector<ScoredProcess>& processes);

// The login name of the uid, or the uid in decimal when the user database has none; each uid is
// looked up once for the daemon's life.
std::string owner_name(std::uint32_t uid);

// White space removed at both ends, then lowercased (full Unicode; ASCII text takes a fast path).
std::string fold_search(std::string_view text);
// Lowercased (full Unicode; ASCII text takes a fast path).
std::string lowercase(std::string_view text);

// The number as a key that sorts in IEEE total order (negative NaN < -inf < ... < inf < NaN).
std::int64_t total_order_key(double value);

}  // namespace ondac::daemon::rpc::process_view
