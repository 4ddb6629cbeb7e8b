// The tray's polling against the real ondacd in user mode: its answers make a current snapshot,
// and a machine without a battery shows no battery reading.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../link/daemon_client_access.hpp"
#include "e2e_daemon.hpp"
#include "fake_daemon.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/tray/agent_poll.hpp"
#include "ondara/core/tray/menu_bar_sampler.hpp"

namespace ondara::core {
namespace sampler_live {

using ondac::cli::testing::TempDir;
using ondac::testing::E2eDaemon;

bool machine_has_battery() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/power_supply", ec)) {
    if (e.path().filename().string().starts_with("BAT")) return true;
  }
  return false;
}

TEST(MenuBarSamplerLive, TheUserDaemonGivesACurrentSnapshot) {
  TempDir home;
  E2eDaemon daemon{ONDACD_PATH, home.path(), home.file("ondacd.log")};
  ASSERT_TRUE(daemon.wait_for_log("ondacd ready")) << daemon.log();

  DaemonClient client;
  AgentLink::Probes probes;
  probes.root_answers = [] { return false; };
  probes.user_socket = home.file(".ondac/daemon.sock");
  probes.user_answers = [path = probes.user_socket] { return model::accepts(path); };
  AgentLink link(client, probes);
  MenuBarSampler sampler(MenuBarSampler::Preferences{});
  int draws = 0;
  // Short periods: the daemon's first machine state follows its start by a moment.
  AgentPoll poll(
      client, [&] { link.tick(); },
      [&] {
        sampler.sample(client, client.health());
        ++draws;
      },
      {}, {std::chrono::milliseconds(200), std::chrono::milliseconds(500)});
  poll.start();
  ASSERT_TRUE(run_until([&] { return sampler.snapshot().current; })) << daemon.log();
  poll.stop();

  const auto& snap = sampler.snapshot();
  EXPECT_TRUE(client.isConnected());
  EXPECT_GT(draws, 0);
  for (auto item : {model::MenuBarItem::Load, model::MenuBarItem::Mem, model::MenuBarItem::Disk}) {
    EXPECT_TRUE(snap.readings.contains(item)) << model::menu_bar::raw(item);
  }
  EXPECT_NE(snap.reading(model::MenuBarItem::Mem).text, "\u2014");
  if (!machine_has_battery()) {
    EXPECT_FALSE(snap.readings.contains(model::MenuBarItem::Bat));
    EXPECT_FALSE(snap.battery_percent);
  }
}

}  // namespace sampler_live
}  // namespace ondara::core
