/*
 * Converts remedy actions and kinds to and from their wire words, looks up whether a kind is
 * enabled, and finds the peak scanner CPU. The settings map is searched by the same words, so
 * changing a name also changes that lookup.
 */
#include "ondara/model/wire/service_records.hpp"

#include <algorithm>

namespace ondara::model {

std::string_view raw_value(RemedyAction a) { return ondac::name_of(a); }
std::string_view raw_value(RemedyKind k) { return ondac::name_of(k); }

std::optional<RemedyAction> remedy_action_from_raw(std::string_view raw) {
  return ondac::enum_from_name<RemedyAction>(raw);
}
std::optional<RemedyKind> remedy_kind_from_raw(std::string_view raw) {
  return ondac::enum_from_name<RemedyKind>(raw);
}

RemedyKind kind(RemedyAction a) {
  switch (a) {
    case RemedyAction::Background:
    case RemedyAction::Foreground: return RemedyKind::Background;
    case RemedyAction::Terminate: return RemedyKind::Terminate;
    case RemedyAction::Pause:
    case RemedyAction::Resume: return RemedyKind::Pause;
    case RemedyAction::StopBackup: return RemedyKind::StopBackup;
    case RemedyAction::Purge: return RemedyKind::Purge;
  }
  // Reached only by a value outside the enumerators, as the switch covers them all.
  return RemedyKind::Purge;
}

bool RemedySettings::enabled(RemedyKind k) const {
  const auto it = settings.find(std::string(raw_value(k)));
  return it != settings.end() && it->second.enabled;
}

double ScanCorrelation::peak_cpu() const {
  double peak = 0;
  bool any = false;
  for (const auto& pair : scanner_cpu) {
    if (pair.size() != 2) continue;
    // The first pair of size two replaces the initial 0, so {1, -3} alone gives -3, not 0.
    peak = any ? std::max(peak, pair[1]) : pair[1];
    any = true;
  }
  return peak;
}

}  // namespace ondara::model
