#pragma once
// For one busy process: what its activity means, what to do, and whether to keep hands off; the
// remedies it is offered with their texts; the polite quit request to an ordinary app; a one-line
// summary of the apps that use the most CPU. The texts follow from names, signatures and the
// dominant resource, never from numbers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ondara/model/wire/records.hpp"
#include "ondara/model/wire/service_records.hpp"

namespace ondara::model {

// ---- remedy texts ----

std::string_view title(RemedyAction a);  // the button: "Slow down", "Force quit", ...
bool targets_process(RemedyAction a);    // false for the two machine-wide actions
// What the action does to the process named `name` (ignored by the machine-wide ones).
std::string consequence(RemedyAction a, std::string_view name);
std::string_view label(RemedyKind k);  // in the settings: "Slow down / restore", ...
std::optional<std::string_view> risk(RemedyKind k);
// Whether this system can carry the kind out at all: stopping a backup has no counterpart here.
bool available(RemedyKind k);

namespace Advice {

struct Text {
  std::string meaning;
  std::string action;
  bool hands_off = false;  // the system's or an administrator's: no remedy, no quit
  bool operator==(const Text&) const = default;
};

// `managed`: the lines of evidence that an administrator manages the process (ManagedPolicy).
Text for_process(const ScoredProcess& p, const std::vector<std::string>& managed = {});

}  // namespace Advice

// Running applications as the desktop knows them.
class AppRegistry {
 public:
  virtual ~AppRegistry() = default;
  // Whether a regular application (one with its own windows that the user quits) has this pid.
  virtual bool is_regular_app(std::int32_t pid) = 0;
  // Asks that application to quit the way its own quit command would: absent when there is no
  // such application, else whether the request was accepted.
  virtual std::optional<bool> request_quit(std::int32_t pid) = 0;
};

// Holds each pid's answer of another registry for `hold`: asking the X server costs round trips
// at every refresh of a view, while windows seldom come and go. Asking to quit always goes through
// and forgets that pid's answer.
class RememberedApps final : public AppRegistry {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kHold{3};

  explicit RememberedApps(AppRegistry& inner, Clock now = &std::chrono::steady_clock::now,
                          std::chrono::steady_clock::duration hold = kHold);

  bool is_regular_app(std::int32_t pid) override;
  std::optional<bool> request_quit(std::int32_t pid) override;

 private:
  struct Answer {
    bool regular = false;
    std::chrono::steady_clock::time_point at;
  };
  AppRegistry& inner_;
  Clock now_;
  std::chrono::steady_clock::duration hold_;
  std::unordered_map<std::int32_t, Answer> answers_;
};

namespace RemedyOffer {

// Nothing without settings, for a caller other than the app, or for hands-off advice; else the
// enabled remedies, never pause for an Apple-signed process, never purge.
std::vector<RemedyAction> actions(const ScoredProcess& p, const Advice::Text& advice,
                                  const std::optional<RemedySettings>& settings);
// Why the daemon will refuse to act on this process for a caller running as `caller_uid`, shown
// beside the actions it greys out: "owned by root", "owned by a service account" (an owner below
// `uid_min`, the lowest login account) or, for a caller other than root, "owned by another user".
// None when the daemon may act, or when the owner is not known yet (the daemon reads it afresh).
std::optional<std::string> refusal(const ProcessSample& s, std::uint32_t caller_uid,
                                   std::uint32_t uid_min);
bool can_quit(std::int32_t pid, const Advice::Text& advice, AppRegistry& apps);
// "Asked N to quit" or "N did not accept the request to quit".
std::string quit(std::int32_t pid, std::string_view name, AppRegistry& apps);
std::optional<bool> quit_gracefully(std::int32_t pid, AppRegistry& apps);
std::string quit_consequence(std::string_view name);

}  // namespace RemedyOffer

namespace CpuCulprits {

// The `limit` largest apps of at least `min_cores`, largest first (equal ones in their order).
std::vector<CpuBreakdown::App> pick(const std::vector<CpuBreakdown::App>& apps, int limit = 2,
                                    double min_cores = 0.5);
// One picked app: "Y: 2.0 cores over 3 processes" (its name as given: the caller makes it safe).
std::string item(std::string_view name, const CpuBreakdown::App& app);
// "Y: 2.0 cores over 3 processes; Z: 1.5 cores" over `pick`; "" when none qualifies.
std::string text(const std::vector<CpuBreakdown::App>& apps, int limit = 2, double min_cores = 0.5);

}  // namespace CpuCulprits

}  // namespace ondara::model
