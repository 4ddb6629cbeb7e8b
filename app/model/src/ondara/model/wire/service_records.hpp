#pragma once
// The app's records of the daemon's answers about remedies, scan correlation and work sessions.
// Read with decode<T>() (ondara/model/wire/decode.hpp).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/enum_names.hpp"
#include "ondara/model/wire/records.hpp"

namespace ondara::model {

// What the daemon can do to a process or to the machine, sent by raw value in "ApplyAction".
enum class RemedyAction : std::uint8_t {
  Background, Foreground, Terminate, Pause, Resume, StopBackup, Purge
};
inline constexpr RemedyAction kRemedyActions[] = {
    RemedyAction::Background, RemedyAction::Foreground, RemedyAction::Terminate,
    RemedyAction::Pause,      RemedyAction::Resume,     RemedyAction::StopBackup,
    RemedyAction::Purge};

// The unit in which remedies are switched on or off, sent by raw value in "SetActionSettings".
enum class RemedyKind : std::uint8_t { Background, Terminate, Pause, StopBackup, Purge };
inline constexpr RemedyKind kRemedyKinds[] = {RemedyKind::Background, RemedyKind::Terminate,
                                              RemedyKind::Pause, RemedyKind::StopBackup,
                                              RemedyKind::Purge};

}  // namespace ondara::model

namespace ondac {
template <>
struct EnumNames<ondara::model::RemedyAction> {
  static constexpr std::array<std::string_view, 7> names{
      "background", "foreground", "terminate", "pause", "resume", "stop_backup", "purge"};
};
template <>
struct EnumNames<ondara::model::RemedyKind> {
  static constexpr std::array<std::string_view, 5> names{"background", "terminate", "pause",
                                                         "stop_backup", "purge"};
};
}  // namespace ondac

namespace ondara::model {

std::string_view raw_value(RemedyAction a);  // "background", ..., "stop_backup", "purge"
std::string_view raw_value(RemedyKind k);
std::optional<RemedyAction> remedy_action_from_raw(std::string_view raw);  // exact
std::optional<RemedyKind> remedy_kind_from_raw(std::string_view raw);      // exact
// The kind that switches an action on or off: restore speed with slow down, resume with pause.
RemedyKind kind(RemedyAction a);

struct RemedySetting {
  bool enabled = false;  // the daemon carries out this kind for the app
  bool cli = false;      // and also for the command-line client
  bool operator==(const RemedySetting&) const = default;
};

// The "GetActionSettings" reply.
struct RemedySettings {
  std::map<std::string, RemedySetting> settings;  // by the kind's raw value
  std::string caller;  // what the daemon takes this client for: "app", "cli" or "other"
  bool operator==(const RemedySettings&) const = default;

  bool enabled(RemedyKind k) const;  // false without an entry
  bool may_act() const { return caller == "app"; }
};

// The "GetScanCorrelation" reply: the scanners' CPU over the window and the processes whose disk
// activity rose and fell with it.
struct ScanCorrelation {
  struct Suspect {
    std::string name;
    double correlation = 0;
    double mean_disk_bytes_per_sec = 0;
    bool operator==(const Suspect&) const = default;
  };
  std::int64_t bucket_secs = 0;
  std::vector<std::string> scanners;
  std::vector<std::vector<double>> scanner_cpu;  // pairs of bucket and percent of one core
  std::vector<Suspect> suspects;
  std::string note;
  std::optional<std::string> no_answer;
  bool operator==(const ScanCorrelation&) const = default;

  // The highest CPU of the well-formed pairs; 0 without any.
  double peak_cpu() const;
};

// ---- work sessions ----

struct SessionProcess {
  std::string name;
  double cores = 0;
  double memory_bytes = 0;
  double energy_watts = 0;
  bool operator==(const SessionProcess&) const = default;
};

// Traffic of one work session with one organisation (see SessionRow::organizations).
struct OrganizationTraffic {
  std::string name;  // the organisation, "AS<number>" or "Unknown network"
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  bool operator==(const OrganizationTraffic&) const = default;

  std::uint64_t total() const;  // saturating
};

struct SessionRow {
  std::string session;
  std::string project;  // a folder, may be empty
  std::optional<std::string> agent;
  std::string started_by;
  double cores = 0;
  double memory_bytes = 0;
  double energy_watts = 0;
  std::vector<SessionProcess> processes;
  bool operator==(const SessionRow&) const = default;

  // The four texts joined by U+001F.
  std::string id() const;
  bool is_ai() const { return agent.has_value(); }
  // A folder other than "" and "/" (trailing slashes ignored).
  bool has_project() const;
  // "—" without a project, "~" for the home folder (an empty `home` is not known and matches
  // nothing), else the folder's last component.
  std::string project_name(std::string_view home) const;
  // "app · by Terminal", "app", "by Terminal" or "—".
  std::string subtitle(std::string_view home) const;
  // The session's traffic outside the local network, per organisation: largest first, equal
  // totals by name.
  std::vector<OrganizationTraffic> organizations(const std::vector<HostTraffic>& rows) const;
};

// The "GetSessionUsage" reply.
struct SessionUsageReply {
  std::uint64_t since = 0;
  std::uint64_t until = 0;
  std::vector<SessionRow> sessions;
  bool operator==(const SessionUsageReply&) const = default;
};

}  // namespace ondara::model
