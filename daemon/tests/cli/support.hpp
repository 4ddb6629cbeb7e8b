#pragma once
// Helpers shared by the client's tests.

#include <chrono>
#include <stdexcept>
#include <string>

#include "fake_daemon.hpp"
#include "lib/json_reader.hpp"
#include "ondac/client.hpp"

namespace ondac::cli::testing {

inline constexpr std::chrono::milliseconds kAmpleTimeout{20'000};

// A client connected to the fake daemon, or the test stops with the reason.
inline Client connected(const FakeDaemon& daemon,
                        std::chrono::milliseconds timeout = kAmpleTimeout) {
  auto c = Client::try_connect(daemon.socket_path(), timeout);
  if (!c.ok()) throw std::runtime_error(c.error().text);
  return std::move(c).value();
}

inline Json parsed(const std::string& text) { return *read_json(text); }

}  // namespace ondac::cli::testing
