#pragma once
// The five stored settings that start-up applies to the daemon state before the socket exists.

#include <asio/awaitable.hpp>

#include "path/plan.hpp"

namespace ondac::storage {
class Storage;
}

namespace ondac::daemon {

struct SharedState;

// Reads network detail, the two sampling periods, the network interval and the build warning, in
// that order, each in its own step. A missing, unusable or unreadable value keeps the default and
// never stops start-up; unusable and unreadable ones are logged as warnings.
asio::awaitable<void> apply_stored_settings(storage::Storage& store, SharedState& shared);

// The DNS comparison's public resolvers and default name: a missing value keeps its default
// without a word, an unusable or unreadable one keeps it with a warning.
asio::awaitable<::ondac::daemon::path::DnsSettings> read_dns_settings(storage::Storage& store);

}  // namespace ondac::daemon
