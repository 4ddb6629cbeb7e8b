/*
 * Turns the daemon's answers into the numbers and English phrases the views show. A watches reply
 * is searched for its full recording, whose time left and size pass through clamped conversions
 * before the recording_text functions join them into short lines. ParallelBuildsNotice keeps the
 * last announced `since` between calls, while its title and body depend only on the warning and a
 * home folder. A process's open files are filtered by kind or counted by label into new lists,
 * leaving the original as it was.
 */
#include "ondara/model/wire/tool_records.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "lib/json_reader.hpp"
#include "ondara/model/wire/decode.hpp"

namespace ondara::model {

// ---- full recording ----

std::optional<FullRecording> FullRecording::find(std::string_view watches_reply) {
  // The reply is read twice: this untyped pass learns each row's target kind, which FullRecording
  // has no field for, and decode_list below supplies the typed rows.
  const auto parsed = ondac::read_json(watches_reply);
  if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
  std::optional<std::size_t> first_all;
  std::size_t index = 0;
  for (const auto& row : *parsed) {
    if (!row.is_object()) return std::nullopt;
    const auto target = row.find("target");
    if (target == row.end() || !target->is_object()) return std::nullopt;
    const auto kind = target->find("kind");
    if (kind == target->end() || !kind->is_string()) return std::nullopt;
    if (!first_all && kind->get_ref<const std::string&>() == "all") first_all = index;
    ++index;
  }
  auto recordings = decode_list<FullRecording>(watches_reply);
  // Equal counts let the index found in the first pass address the same row in the second list. An
  // empty array, or one without an "all" row, ends here too because first_all was never set.
  if (!recordings.ok() || recordings->size() != index || !first_all) return std::nullopt;
  return (*recordings)[*first_all];
}

std::int64_t FullRecording::remaining_secs(double now_unix_secs) const {
  // The fraction is dropped, so 10.9 s left becomes 10 and 0.5 s becomes 0.
  const double left = std::trunc(static_cast<double>(expires_at) - now_unix_secs);
  // Written as a negation so that NaN also gives 0.
  if (!(left > 0)) return 0;
  // The literal is 2^63, the first double above the int64 range; casting it or anything larger
  // would be undefined behaviour.
  if (left >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(left);
}

namespace {
// Rounded to the nearest whole count, halves away from zero; clamped to the unsigned range.
std::uint64_t round_count(double x) {
  const double r = std::round(x);
  if (!(r > 0)) return 0;
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}
}  // namespace

std::optional<std::uint64_t> RecordingCost::bytes_for_secs(std::int64_t secs) const {
  if (!bytes_per_hour) return std::nullopt;
  // The product is formed in double, so it cannot wrap as an integer would: 900 s at 48000000
  // bytes per hour gives 12000000. Negative seconds end as 0 in round_count.
  return round_count(static_cast<double>(secs) * static_cast<double>(*bytes_per_hour) / 3600.0);
}

std::optional<RecordingLength> recording_length_from_secs(std::int64_t secs) {
  for (const RecordingLength l : kRecordingLengths) {
    if (static_cast<std::int64_t>(l) == secs) return l;
  }
  return std::nullopt;
}

std::string_view label(RecordingLength l) {
  switch (l) {
    case RecordingLength::QuarterHour: return "15 min";
    case RecordingLength::Hour: return "1 h";
    case RecordingLength::FourHours: return "4 h";
    case RecordingLength::Day: return "24 h";
  }
  return "";
}

namespace recording_text {

std::string size(std::uint64_t bytes) {
  const std::uint64_t b = std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max());
  if (b < 1000) return fmt::format("{} {}", b, b == 1 ? "byte" : "bytes");
  static constexpr std::string_view kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static constexpr int kDecimals[] = {0, 1, 2, 2, 2, 2};
  double x = static_cast<double>(b) / 1000.0;
  std::size_t unit = 0;
  std::string text;
  // The test runs on the formatted text because rounding can add a digit: 999600 bytes is 999.6
  // KB, prints as "1000", moves on to 0.9996 MB, prints as "1.0" and ends as "1 MB".
  for (;;) {
    text = fmt::format("{:.{}f}", x, kDecimals[unit]);
    // A value that rounds to 1000 of a unit is written in the next one ("1 MB", not "1000 KB").
    const std::size_t whole = std::min(text.find('.'), text.size());
    // Stopping at the last unit also keeps the index inside kDecimals and kUnits.
    if (whole < 4 || unit + 1 == std::size(kUnits)) break;
    x /= 1000.0;
    ++unit;
  }
  // Without a decimal point the zeros carry value: "500" must not shrink to "5".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text + " " + std::string(kUnits[unit]);
}

std::string remaining(std::int64_t s) {
  if (s < 60) return fmt::format("{} s left", s);
  if (s < 3600) return fmt::format("{} min {:02d} s left", s / 60, s % 60);
  // Leftover seconds are dropped here: 11259 s reads "3 h 07 min left".
  return fmt::format("{} h {:02d} min left", s / 3600, (s % 3600) / 60);
}

std::string cost(const std::optional<RecordingCost>& cost, RecordingLength length) {
  if (!cost) return "Cost not known yet";
  const auto bytes = cost->bytes_for_secs(static_cast<std::int64_t>(length));
  if (!bytes) return "Cost not known yet: no history row is stored to measure";
  return fmt::format("About {} for {} ({} processes every 30 s)", size(*bytes), label(length),
                     cost->processes);
}

std::string running(const FullRecording& r, double now_unix_secs) {
  std::string out =
      fmt::format("{}, {} rows", remaining(r.remaining_secs(now_unix_secs)), r.samples);
  if (r.bytes) out += ", about " + size(*r.bytes);
  return out;
}

}  // namespace recording_text

// ---- parallel builds ----

std::optional<ParallelBuildsWarning> ParallelBuildsNotice::update(
    const std::optional<ParallelBuildsWarning>& warning, bool deliverable) {
  // Returning before last_since_ is written leaves an undeliverable warning new, so a later
  // deliverable call still announces it. A missing warning does not clear last_since_ either, so
  // the same `since` stays silent after a gap.
  if (!deliverable || !warning) return std::nullopt;
  if (last_since_ == warning->since) return std::nullopt;
  last_since_ = warning->since;
  return warning;
}

std::string BuildWarningSettings::builds_label(std::int64_t builds) {
  return fmt::format("Warn at {} build{}", builds, builds == 1 ? "" : "s");
}

std::string BuildWarningSettings::minutes_label(std::int64_t minutes) {
  return fmt::format("that each run for {} minute{}", minutes, minutes == 1 ? "" : "s");
}

std::string ParallelBuildsNotice::title(const ParallelBuildsWarning& w) {
  return fmt::format("{} builds compile in parallel", w.builds.size());
}

std::string ParallelBuildsNotice::body(const ParallelBuildsWarning& w, std::string_view home) {
  std::string out;
  for (const auto& build : w.builds) {
    if (!out.empty()) out += ", ";
    out += build.name + " in ";
    if (!build.cwd) {
      out += fmt::format("pid {}", build.pid);
      continue;
    }
    const std::string_view cwd = *build.cwd;
    // Only the home folder itself or a path below it: /home/ann2 is not under /home/ann.
    if (!home.empty() && home != "/" && cwd.starts_with(home) &&
        (cwd.size() == home.size() || cwd[home.size()] == '/')) {
      out += "~";
      out += cwd.substr(home.size());
    } else {
      out += cwd;
    }
  }
  return out + ". Together they can hold every core.";
}

std::string ParallelBuildsNotice::body(const ParallelBuildsWarning& w) {
  std::string home;
  // A relative or empty HOME is passed over for the password database. If that has no entry
  // either, home stays empty and folders are written in full.
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
    home = env;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A return of 0 with a null `found` means no such user, so both are checked. pw_dir points
    // into buffer and has to be copied before this block ends.
    if (getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
      home = found->pw_dir;
    }
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // The trailing slashes had to go first: with "/home/ann/" as home, the character after the
  // prefix of /home/ann/src is 's', not '/', and the folder would not be shortened.
  return body(w, home);
}

// ---- one inspected process ----

std::string ProcessInspect::OpenFile::label() const {
  return description.empty() ? fmt::format("fd {}", fd) : description;
}

namespace {
std::vector<ProcessInspect::OpenFile> of_kind(const std::vector<ProcessInspect::OpenFile>& files,
                                              OpenFileKind kind) {
  std::vector<ProcessInspect::OpenFile> out;
  for (const auto& f : files) {
    if (f.kind == kind) out.push_back(f);
  }
  return out;
}
}  // namespace

std::vector<ProcessInspect::OpenFile> ProcessInspect::paths() const {
  return of_kind(files, OpenFileKind::File);
}
std::vector<ProcessInspect::OpenFile> ProcessInspect::sockets() const {
  return of_kind(files, OpenFileKind::Socket);
}

std::vector<ProcessInspect::FileGroup> ProcessInspect::grouped(const std::vector<OpenFile>& files) {
  std::vector<FileGroup> groups;  // in the order first met
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& f : files) {
    std::string label = f.label();
    // groups.size() is the position the new group is about to take, so the map entry and the
    // push_back below must stay paired.
    const auto [it, fresh] = at.try_emplace(label, groups.size());
    if (fresh) {
      groups.push_back({std::move(label), 1});
    } else {
      ++groups[it->second].count;
    }
  }
  // The positions held in `at` no longer fit once this sort runs, so counting has to be finished.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const FileGroup& a, const FileGroup& b) { return a.count > b.count; });
  return groups;
}

}  // namespace ondara::model
