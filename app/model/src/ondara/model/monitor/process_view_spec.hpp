#pragma once
// How the app asks the daemon for its process list ("SetProcessView"), and what it reads from the
// answer beyond the record itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondara/model/wire/records.hpp"

namespace ondara::model {

enum class SortKey { Level, Process, User, Pid, Cpu, Memory, Disk, Net, Energy };

struct SortKeyInfo {
  SortKey key;
  std::string_view raw;   // the app's name, also the process table's column id
  std::string_view wire;  // the daemon's name
  bool descends_by_default;
};
// Every key in the table's order.
const std::vector<SortKeyInfo>& sort_keys();
std::optional<SortKey> sort_key_from_raw(std::string_view raw);
std::string_view wire_name(SortKey key);

struct ProcessSort {
  SortKey key = SortKey::Level;
  bool descending = true;
  bool operator==(const ProcessSort&) const = default;
};

enum class LevelFilter { All, Critical, Warning, Normal };
std::string_view raw_value(LevelFilter f);  // "all", "critical", ...
std::string_view label(LevelFilter f);      // "All", "Critical", ...

enum class SigningFilter { All, Apple, ThirdParty, AdHoc, Unsigned };
std::string_view raw_value(SigningFilter f);   // the shown text: "All", "Third party", ...
std::string_view wire_value(SigningFilter f);  // "all", "third_party", ...

struct ProcessViewSpec {
  struct Pins {
    std::vector<std::int32_t> pids;
    std::vector<std::string> names;
    std::vector<std::string> name_prefixes;
    std::vector<std::string> teams;
    bool operator==(const Pins&) const = default;
  };
  static constexpr std::int64_t kLimit = 150;

  ProcessSort sort;
  LevelFilter level = LevelFilter::All;
  SigningFilter signing = SigningFilter::All;
  std::string search;
  std::int64_t limit = kLimit;
  Pins pins;
  bool operator==(const ProcessViewSpec&) const = default;

  // The "params" of "SetProcessView": every key always written, also empty ones, so that the
  // daemon's own defaults never apply.
  std::string to_json() const;
};

// The pins of every owner merged: pids and names without duplicates, sorted; the security agents'
// name prefixes and teams always, whatever the owners asked.
ProcessViewSpec::Pins merge_pins(const std::vector<ProcessViewSpec::Pins>& owners);

// The rows followed by the pinned processes of `extra` that are not among them (each pid once).
std::vector<ScoredProcess> all_processes(const ProcessView& view);

std::int64_t count(const ProcessView::Counts& counts, LevelFilter f);
std::int64_t count(const ProcessView::Counts& counts, SigningFilter f);

// What an empty list says when the user's filters left nothing: the search text and the chosen
// severity or signature named, so an empty table never reads as "no processes". Empty when no
// filter is set (the list is empty for another reason).
std::string no_match_text(std::string_view search, LevelFilter level, SigningFilter signing);

}  // namespace ondara::model
