// The daemon's status reply, built by the daemon's own code, read by the app: default and filled,
// in every state of the network collector.
#include <gtest/gtest.h>

#include "lib/json_value.hpp"
#include "ondara/model/wire/decode.hpp"
#include "rpc/status.hpp"
#include "spine/collector.hpp"
#include "spine/state.hpp"

namespace ondara::model {
namespace {

using ondac::daemon::DaemonState;

// A daemon state goes through status_value, becomes JSON text and is decoded by the app. Two
// fillings times four network healths make eight rounds, each on a fresh state, so nothing carries
// over from one to the next.
TEST(StatusContract, DaemonStatusDecodesInEveryNetworkState) {
  const auto now = std::chrono::steady_clock::now();
  // The nullopt entry stands for a collector whose network health is never set; the other three
  // carry a health of each kind used here.
  const std::vector<std::optional<ondac::platform::NetHealth>> states{
      std::nullopt, ondac::platform::NetHealth::ok(),
      ondac::platform::NetHealth::unavailable("no socket diagnostics"),
      ondac::platform::NetHealth::broken("netlink went away")};
  for (const bool filled : {false, true}) {
    for (const auto& health : states) {
      DaemonState state;
      // The same `now` is passed to status_value below, so the uptime is exactly 90 seconds
      // however long the test takes.
      state.started_at = now - std::chrono::seconds(90);
      if (filled) {
        state.battery = {80, 100, 12'600, 2'000, true, true, 31.0, 12, 1'700'000'000};
        state.privileged = true;
        state.severity_factors[ondac::Resource::Cpu] = 1.25;
        state.new_networks.push_back({1700, "curl", 64500, "Example Org"});
        state.collector.last_store_at = 1'700'000'000;
        state.collector.last_sample_failure = ondac::daemon::CollectorFailure{"boom", 1'699'999'999};
      } else {
        state.battery = ondac::daemon::placeholder_battery();
      }
      // Without a health the field keeps its default, and the round then proves that such a reply
      // still decodes.
      if (health) state.collector.network = ondac::daemon::NetworkCounterHealth{*health, 1'700'000'001};
      const std::string text = ondac::write_json_value(ondac::daemon::rpc::status_value(state, now));
      const auto status = decode<StatusResponse>(text);
      ASSERT_TRUE(status.ok()) << status.error().text << "\n" << text;
      EXPECT_EQ(status->version, std::string(ondac::daemon::rpc::kDaemonVersion));
      EXPECT_EQ(status->uptime_secs, 90u);
      ASSERT_TRUE(status->battery.has_value());
      // The battery is present in both fillings; a placeholder one must be told apart by having no
      // reading.
      EXPECT_EQ(status->battery->has_reading(), filled);
      if (health) {
        ASSERT_TRUE(status->collector && status->collector->network) << text;
        EXPECT_EQ(status->collector->network->state, health->word());
        EXPECT_EQ(status->collector->network->is_ok(), health->kind == ondac::platform::NetHealth::Kind::Ok);
        // An empty reason is not compared, which leaves open how the reader represents it.
        if (!health->reason.empty()) {
          EXPECT_EQ(status->collector->network->reason, health->reason);
        }
      }
      if (filled) {
        EXPECT_EQ(status->privileged, true);
        ASSERT_TRUE(status->severity_factors.has_value());
        // The enum key Resource::Cpu arrives as the text "cpu". 1.25 is exact in binary, so plain
        // equality holds.
        EXPECT_EQ(status->severity_factors->at("cpu"), 1.25);
        ASSERT_TRUE(status->last_new_network.has_value()) << text;
        EXPECT_EQ(status->last_new_network->asn, 64500u);
      }
    }
  }
}

}  // namespace
}  // namespace ondara::model
