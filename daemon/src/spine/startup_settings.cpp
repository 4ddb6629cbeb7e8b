/*
 * Carries stored settings from the database into the running daemon: one function writes them into
 * the shared state, the other returns the DNS settings to its caller. Each setting goes through
 * the same stages: ask the store, check the text where it has a checked form, then take it over. A
 * failed read or a rejected text is logged as a warning and leaves the current value, so one bad
 * setting does not keep the later ones from loading. The state's lock is taken only around the
 * access itself, not while waiting for the store.
 */
#include "startup_settings.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "lib/log.hpp"
#include "monitor/network_interval.hpp"
#include "path/settings.hpp"
#include "state.hpp"
#include "state_lock.hpp"
#include "storage/build_warning.hpp"
#include "storage/mod.hpp"
#include "sync/await_reply.hpp"

namespace ondac::daemon {

namespace {

constexpr const char* kStartupSettingsTarget = "ondacd";

// The store's answer, with a reply that never came (the database thread had ended) as an error.
template <class T>
asio::awaitable<Result<T, storage::StorageError>> startup_settings_ask(storage::Reply<T> reply) {
  // settle folds the two ways to fail, no reply at all and an error from the store, into one
  // Result, so callers test only once.
  co_return storage::Storage::settle<T, storage::StorageError>(
      co_await sync::await_reply(std::move(reply)));
}

}  // namespace

asio::awaitable<void> apply_stored_settings(storage::Storage& store, SharedState& shared) {
  // 1. Network detail: off exactly when the text is "off".
  {
    // The answer has two layers: an error when the read failed, and inside a success an optional
    // that is empty when nothing was stored. Hence the double dereference for the text below.
    auto stored = co_await startup_settings_ask(store.setting("network_detail"));
    if (!stored) {
      log::warn(kStartupSettingsTarget,
                fmt::format("Network detail setting unreadable, keeping it on: {}", stored.error().message()));
    } else if (*stored) {
      // The comparison is exact, so "OFF" or an empty text turns the detail on.
      const bool on = **stored != "off";
      auto guard = co_await shared.lock.write();
      shared.state.network_detail = on;
    }
  }

  // 2. The two sampling periods, read together; a period that is missing or out of range keeps
  //    its default without a word.
  {
    auto stored = co_await startup_settings_ask(store.sampling());
    if (!stored) {
      log::warn(kStartupSettingsTarget,
                fmt::format("Sampling setting unreadable, using defaults: {}", stored.error().message()));
    } else if (stored->process_secs || stored->system_secs) {
      // Each period is taken over on its own: with only process_secs stored, system_secs keeps the
      // value it had. Both are set under one lock, so a reader sees them change together.
      auto guard = co_await shared.lock.write();
      if (stored->process_secs) shared.state.process_secs = *stored->process_secs;
      if (stored->system_secs) shared.state.system_secs = *stored->system_secs;
    }
  }

  // 3. The network interval, checked against the process period now in force.
  {
    // This must come after step 2, which may have changed process_secs; otherwise the interval
    // would be checked against the default period. The inner block releases the read lock before
    // the wait for the store.
    std::uint64_t period = 0;
    {
      auto guard = co_await shared.lock.read();
      period = shared.state.process_secs;
    }
    auto stored = co_await startup_settings_ask(store.setting("network_interval"));
    if (!stored) {
      log::warn(kStartupSettingsTarget,
                fmt::format("Network interval setting unreadable, using auto: {}", stored.error().message()));
    } else if (*stored) {
      auto interval = monitor::NetworkInterval::from_stored(**stored, period);
      if (!interval) {
        log::warn(kStartupSettingsTarget,
                  fmt::format("Stored network interval '{}' rejected, using auto: {}", **stored, interval.error()));
      } else {
        auto guard = co_await shared.lock.write();
        shared.state.network_interval = *interval;
      }
    }
  }

  // 4. The build warning thresholds.
  {
    auto stored = co_await startup_settings_ask(store.setting("build_warning"));
    if (!stored) {
      log::warn(kStartupSettingsTarget,
                fmt::format("Build warning setting unreadable, using defaults: {}", stored.error().message()));
    } else if (*stored) {
      auto settings = storage::BuildWarningSettings::from_stored(**stored);
      if (!settings) {
        log::warn(kStartupSettingsTarget,
                  fmt::format("Stored build warning rejected, using defaults: {}", settings.error()));
      } else {
        auto guard = co_await shared.lock.write();
        // Only the settings member is replaced; whatever else parallel_builds holds stays as it
        // is.
        shared.state.parallel_builds.settings = *settings;
      }
    }
  }
}

asio::awaitable<::ondac::daemon::path::DnsSettings> read_dns_settings(storage::Storage& store) {
  // Starts with the defaults, and each block below overwrites its own field only after its text
  // has parsed. A rejected resolver list therefore does not stop a valid default name from being
  // used.
  path::DnsSettings out;
  {
    auto stored = co_await startup_settings_ask(store.setting(std::string(path::kPublicResolversSetting)));
    if (!stored) {
      log::warn(kStartupSettingsTarget, fmt::format("Public DNS resolvers setting unreadable, using defaults: {}",
                                                    stored.error().message()));
    } else if (*stored) {
      auto addresses = path::parse_public_resolvers(**stored);
      if (!addresses) {
        log::warn(kStartupSettingsTarget, fmt::format("Stored public DNS resolvers '{}' rejected, using defaults: {}",
                                                      **stored, addresses.error()));
      } else {
        out.addresses = addresses.value();
      }
    }
  }
  {
    auto stored = co_await startup_settings_ask(store.setting(std::string(path::kDefaultNameSetting)));
    if (!stored) {
      // out.default_name has not been assigned yet in either warning, so the name logged is the
      // default that stays in force.
      log::warn(kStartupSettingsTarget, fmt::format("DNS default name setting unreadable, using {}: {}",
                                                    out.default_name, stored.error().message()));
    } else if (*stored) {
      auto name = path::parse_default_name(**stored);
      if (!name) {
        log::warn(kStartupSettingsTarget, fmt::format("Stored DNS default name '{}' rejected, using {}: {}",
                                                      **stored, out.default_name, name.error()));
      } else {
        out.default_name = std::move(name).value();
      }
    }
  }
  co_return out;
}

}  // namespace ondac::daemon
