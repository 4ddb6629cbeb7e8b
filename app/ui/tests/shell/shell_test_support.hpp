#pragma once
// What the shell's tests share: the fake daemon's request log read as method names, a bounded
// event-loop wait, and an in-memory preference suite that counts writes and announcements.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>

#include "fake_daemon.hpp"
#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/ui/settings/alert_preferences.hpp"

namespace ondara::ui::testing {

using ondac::cli::testing::FakeDaemon;

template <class F>
bool run_until(F done) {
  using namespace std::chrono_literals;
  // Generous: live tests talk to a sanitized daemon on a machine that may be busy.
  const QDeadlineTimer deadline(60s);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// A daemon that answers nothing but logs what it receives.
inline ondac::cli::testing::MethodScript silent_script() { return {}; }

// The parsed request lines the daemon received.
inline std::vector<ondac::Json> parsed(const FakeDaemon& daemon) {
  std::vector<ondac::Json> out;
  for (const auto& line : daemon.requests()) {
    auto j = ondac::read_json(line);
    if (j.ok()) out.push_back(*j);
  }
  return out;
}

// The methods `client` sent through `daemon` from request number `from` on, up to a marker sent
// now: requests arrive in order, so "nothing else was sent" needs no waiting for a time. Returns
// the methods and moves `from` past the marker. Without a link, nothing can have been sent.
inline std::vector<std::string> sent_since(core::DaemonClient& client, const FakeDaemon& daemon,
                                           std::size_t& from) {
  using namespace std::chrono_literals;
  QCoreApplication::processEvents();
  if (!client.isConnected()) return {};
  client.fetchSessionUsage();  // the marker: never sent by the shell itself
  std::vector<std::string> methods;
  for (std::size_t n = from + 1; daemon.wait_for_requests(n, 10s); ++n) {
    const auto all = parsed(daemon);
    if (all.size() < n) continue;
    if (all[n - 1]["method"] != "GetSessionUsage") continue;
    for (std::size_t i = from; i + 1 < n; ++i) methods.push_back(all[i]["method"].get<std::string>());
    from = n;
    return methods;
  }
  return methods;
}

// The shared suite in memory.
struct MemoryPreferences {
  std::map<QString, bool> bools;
  std::map<QString, QString> strings;
  int writes = 0;
  int posts = 0;
  std::function<void()> reload;

  AlertPreferences::Store store() {
    AlertPreferences::Store s;
    s.readBool = [this](const QString& k) -> std::optional<bool> {
      const auto it = bools.find(k);
      if (it == bools.end()) return std::nullopt;
      return it->second;
    };
    s.readString = [this](const QString& k) -> std::optional<QString> {
      const auto it = strings.find(k);
      if (it == strings.end()) return std::nullopt;
      return it->second;
    };
    s.writeBool = [this](const QString& k, bool v) {
      bools[k] = v;
      ++writes;
    };
    s.postChanged = [this] { ++posts; };
    s.observe = [this](std::function<void()> r) -> std::shared_ptr<QObject> {
      reload = std::move(r);
      return nullptr;
    };
    return s;
  }
};

}  // namespace ondara::ui::testing
