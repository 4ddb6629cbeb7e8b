/*
 * Reads and writes the daemon_settings key/value table in two layers. The functions in the
 * settings namespace work synchronously on a Connection and use guarded to turn a thrown
 * SqliteError into a failed Result. The Storage methods below them pack their arguments into a
 * closure, hand it to call, and report errors as StorageError. Numbers are kept as decimal text.
 * The network detail switch and the learning start time are tied together: turning detail back on
 * moves the start time.
 */
#include "storage/settings.hpp"

#include <fmt/format.h>

#include "storage/mod.hpp"
#include "storage/sqlite.hpp"

namespace ondac::storage::settings {
namespace {

constexpr std::string_view kSelect = "SELECT value FROM daemon_settings WHERE key = ?1";
// The conflict target needs a unique constraint on key; with it, a second write of the same key
// replaces the value instead of adding a row.
constexpr std::string_view kUpsert =
    "INSERT INTO daemon_settings (key, value) VALUES (?1, ?2) "
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value";

void upsert(Connection& c, std::string_view key, std::string_view value) {
  c.cached(kUpsert).bind_text(1, key).bind_text(2, value).run();
}

}  // namespace

Result<std::optional<std::string>, SqliteError> get(Connection& c, std::string_view key) {
  return guarded<std::optional<std::string>>([&]() -> std::optional<std::string> {
    auto q = c.cached(kSelect);
    q.bind_text(1, key);
    if (!q.step()) return std::nullopt;
    // A value stored as anything but text throws here, so the caller gets a failed Result; an
    // empty optional means only that the row is absent.
    return q.text(0);
  });
}

Result<std::monostate, SqliteError> set(Connection& c, std::string_view key,
                                        std::string_view value) {
  return guarded<std::monostate>([&] {
    upsert(c, key, value);
    return std::monostate{};
  });
}

// With "off" stored, a call with on and now = 5000 sets the start time to "5000" and the switch to
// "on"; a repeat at 6000 leaves "5000" in place.
Result<std::monostate, SqliteError> set_network_detail(Connection& c, bool on, std::uint64_t now) {
  return guarded<std::monostate>([&] {
    Transaction tx(c);
    if (on) {
      // Learning restarts only when detail goes from "off" to on, not when it was absent or
      // already on: the select finds no row then, and nothing is written.
      c.prepare(
           "INSERT OR REPLACE INTO daemon_settings (key, value) "
           "SELECT ?1, ?2 FROM daemon_settings WHERE key = ?3 AND value = 'off'")
          .bind_text(1, kNetworkLearningSince)
          .bind_text(2, std::to_string(now))
          .bind_text(3, kNetworkDetail)
          .run();
    }
    // Must follow the insert above, which looks for the old value "off"; written first, it would
    // hide that value.
    upsert(c, kNetworkDetail, on ? "on" : "off");
    tx.commit();
    return std::monostate{};
  });
}

// A first call with now = 1000 finds no row, stores "1000" and returns nothing; a later call with
// 2000 returns "1000" and writes nothing.
Result<std::optional<std::string>, SqliteError> network_learning_since(Connection& c,
                                                                        std::uint64_t now) {
  return guarded<std::optional<std::string>>([&]() -> std::optional<std::string> {
    {
      auto q = c.cached(kSelect);
      q.bind_text(1, kNetworkLearningSince);
      if (q.step()) return q.text(0);
    }
    c.prepare("INSERT INTO daemon_settings (key, value) VALUES (?1, ?2)")
        .bind_text(1, kNetworkLearningSince)
        .bind_text(2, std::to_string(now))
        .run();
    return std::nullopt;
  });
}

Result<std::monostate, SqliteError> set_sampling(Connection& c, std::uint64_t process_secs,
                                                 std::uint64_t system_secs) {
  return guarded<std::monostate>([&] {
    // Both periods change together: if the second write fails, tx rolls the first back.
    Transaction tx(c);
    upsert(c, kProcessIntervalSecs, std::to_string(process_secs));
    upsert(c, kSystemIntervalSecs, std::to_string(system_secs));
    tx.commit();
    return std::monostate{};
  });
}

}  // namespace ondac::storage::settings

namespace ondac::storage {

Reply<std::optional<std::string>> Storage::setting(std::string key) {
  return call<std::optional<std::string>>(
      [key = std::move(key)](Connection& c) { return lift(settings::get(c, key)); });
}

Reply<Done> Storage::set_setting(std::string key, std::string value) {
  return call<Done>([key = std::move(key), value = std::move(value)](Connection& c) {
    return lift(settings::set(c, key, value));
  });
}

Reply<Done> Storage::set_network_detail(bool on, std::uint64_t now) {
  return call<Done>(
      [on, now](Connection& c) { return lift(settings::set_network_detail(c, on, now)); });
}

Reply<std::optional<std::string>> Storage::network_learning_since(std::uint64_t now) {
  return call<std::optional<std::string>>(
      [now](Connection& c) { return lift(settings::network_learning_since(c, now)); });
}

Reply<Done> Storage::set_sampling(std::uint64_t process_secs, std::uint64_t system_secs) {
  return call<Done>([process_secs, system_secs](Connection& c) {
    return lift(settings::set_sampling(c, process_secs, system_secs));
  });
}

Reply<bool> Storage::network_detail() {
  return call<bool>([](Connection& c) -> Result<bool, StorageError> {
    auto stored = settings::get(c, settings::kNetworkDetail);
    // Tests for a failed read; an absent row passes here and counts as on.
    if (!stored) return Failure{StorageError::sqlite(std::move(stored).error())};
    return settings::network_detail_from_stored(*stored);
  });
}

Reply<StoredSampling> Storage::sampling() {
  return call<StoredSampling>([](Connection& c) -> Result<StoredSampling, StorageError> {
    auto process = settings::get(c, settings::kProcessIntervalSecs);
    if (!process) return Failure{StorageError::sqlite(std::move(process).error())};
    auto system = settings::get(c, settings::kSystemIntervalSecs);
    if (!system) return Failure{StorageError::sqlite(std::move(system).error())};
    return StoredSampling{Sampling::stored_period(*process), Sampling::stored_period(*system)};
  });
}

}  // namespace ondac::storage
