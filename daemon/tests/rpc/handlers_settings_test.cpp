// The run-time settings: who may change them, the parameter checks, that the store and the state
// agree after every change (also when two clients change one setting at once), and the action
// log's limit.

#include <string>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "handlers_support.hpp"
#include "rpc/dispatcher.hpp"
#include "rpc/identity.hpp"
#include "rpc/params.hpp"

namespace ondac::daemon::rpc::test {
namespace {

// Drives the settings requests through the dispatcher as the app, the CLI or an unknown peer, then
// compares the reply with the daemon state and with what the store reads back. `result` and
// `error` run a request to its end before they return, so the store can be checked on the next
// line. `connect` swaps the caller while state and store stay, which lets a test see through one
// connection what another changed or failed to change. Refusals and bad parameters must leave both
// places untouched, and a closed store must leave the state untouched.
class SettingsTest : public HandlerTest {
 protected:
  storage::Storage& store() { return *services_->storage; }

  // Blocks until the read is done. A failed read is reported as a test failure and yields a
  // default value, so the expectation inside is what tells a broken store from one where nothing
  // was saved.
  storage::StoredSampling stored_sampling() {
    auto r = storage::Storage::wait(store().sampling());
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : storage::StoredSampling{};
  }

  // An ok read that holds `nullopt` means the key was never written. A failed read also returns
  // `nullopt`, but it has failed the test by then.
  std::optional<std::string> stored_setting(const std::string& key) {
    auto r = storage::Storage::wait(store().setting(key));
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : std::nullopt;
  }
};

// The refused callers come first, then the app with bad parameters, and only then a change that
// succeeds, so the defaults read at the start can be compared after both failing groups.
TEST_F(SettingsTest, ActionSettingsNameTheCallerAndOnlyTheAppChangesThem) {
  const Json defaults = result(request("GetActionSettings"));
  EXPECT_EQ(defaults["caller"], "app");
  // The count together with the five names below proves the set exact: a sixth kind would break
  // the size, a renamed one the lookup.
  ASSERT_EQ(defaults["settings"].size(), 5u);
  for (const auto* kind : {"background", "terminate", "pause", "stop_backup", "purge"}) {
    EXPECT_TRUE(defaults["settings"].contains(kind)) << kind;
  }

  // Valid as it stands, so its refusal below can only come from the caller. The app sends the same
  // text later and succeeds.
  const std::string change = R"({"kind":"pause","enabled":true,"cli":true})";
  for (const auto kind : {CallerKind::Cli, CallerKind::Other}) {
    connect(kind);
    const Json e = error(request("SetActionSettings", change));
    EXPECT_EQ(e["code"], kRefused);
    EXPECT_EQ(e["message"], "only Ondara's installed app may change action settings");
    // Reading stays open to a refused caller, and the reply names the kind of the current
    // connection.
    EXPECT_EQ(result(request("GetActionSettings"))["caller"], kind == CallerKind::Cli ? "cli" : "other");
  }
  EXPECT_EQ(result(request("GetActionSettings"))["settings"], defaults["settings"]);

  // Without the app connection the requests below would end in the refusal and never reach the
  // parameter checks.
  connect(CallerKind::App);
  // A missing kind gets the same message as an unknown one. The flags are strict: 1, the string
  // "true", null and an absent key all fail, with no conversion to a boolean.
  const std::vector<std::pair<std::string, std::string>> bad{
      {R"({"kind":"resume","enabled":true,"cli":true})",
       "'kind' must be background, terminate, pause, stop_backup or purge"},
      {R"({"kind":"foreground","enabled":true,"cli":true})",
       "'kind' must be background, terminate, pause, stop_backup or purge"},
      {R"({"enabled":true,"cli":true})",
       "'kind' must be background, terminate, pause, stop_backup or purge"},
      {R"({"kind":"pause","enabled":1,"cli":true})", "'enabled' and 'cli' must be booleans"},
      {R"({"kind":"pause","enabled":"true","cli":true})", "'enabled' and 'cli' must be booleans"},
      {R"({"kind":"pause","enabled":true})", "'enabled' and 'cli' must be booleans"},
      {R"({"kind":"pause","enabled":true,"cli":null})", "'enabled' and 'cli' must be booleans"},
  };
  for (const auto& [params, message] : bad) {
    SCOPED_TRACE(params);
    const Json e = error(request("SetActionSettings", params));
    EXPECT_EQ(e["code"], kInvalidParams);
    EXPECT_EQ(e["message"], message);
  }
  EXPECT_EQ(result(request("GetActionSettings"))["settings"], defaults["settings"]);

  const Json changed = result(request("SetActionSettings", change));
  EXPECT_EQ(changed["caller"], "app");
  EXPECT_EQ(changed["settings"]["pause"], Json::parse(R"({"cli":true,"enabled":true})"));
  // The change belongs to the daemon and not to the connection that made it: a new connection of
  // another kind reads the same settings.
  connect(CallerKind::Other);
  EXPECT_EQ(result(request("GetActionSettings"))["settings"], changed["settings"]);
}

TEST_F(SettingsTest, ActionLogLimit) {
  // 501 entries are one more than the largest reply of 500, so a capped answer differs from one
  // that returns the whole log. The times rise with the insert order, which makes 501 the newest.
  for (std::uint64_t at = 1; at <= 501; ++at) {
    storage::actions::LogEntry entry;
    entry.at = at;
    entry.action = "pause";
    entry.caller = "app";
    entry.outcome = "ok";
    ASSERT_TRUE(storage::Storage::wait(store().log_action(entry)).ok());
  }
  // A limit that is absent, negative, fractional, a string or null falls back to 50. A whole
  // number is used as given up to 500, so 10000 becomes 500, while 0 is a real request for nothing
  // and does not mean the default.
  const std::vector<std::pair<std::string, std::size_t>> cases{
      {"{}", 50},           {R"({"limit":-1})", 50},  {R"({"limit":2.5})", 50},
      {R"({"limit":"10"})", 50}, {R"({"limit":null})", 50}, {R"({"limit":10000})", 500},
      {R"({"limit":0})", 0},     {R"({"limit":7})", 7},
  };
  connect(CallerKind::Other);  // any peer may read it
  for (const auto& [params, count] : cases) {
    SCOPED_TRACE(params);
    const Json r = result(request("GetActionLog", params));
    // Stops the test on a wrong size, because the first element is read next.
    ASSERT_EQ(r.size(), count);
    if (count > 0) {
      EXPECT_EQ(r[0]["at"], 501);  // newest first
    }
  }
}

TEST_F(SettingsTest, SamplingChecksStoresThenSetsTheState) {
  // Two different values, so an answer that mixed up the two fields would show.
  state().process_secs = 5;
  state().system_secs = 1;
  connect(CallerKind::Other);
  const Json refused = error(request("SetSampling", R"({"system_secs":2})"));
  EXPECT_EQ(refused["code"], kRefused);
  EXPECT_EQ(refused["message"], "only Ondara's installed app or CLI may change the sampling");

  connect(CallerKind::Cli);
  const std::string neither = "give 'process_secs', 'system_secs' or both";
  const std::string process = "'process_secs' must be 1 to 60 seconds";
  const std::string system = "'system_secs' must be 1 to 60 seconds";
  // A key that is present with null counts as given and gets its own message; only when neither
  // key is there does the general one appear. The process value is checked first: 0 with 99 names
  // the process field, 2 with 99 the system field. In that last case the valid 2 must not be
  // applied either, which the checks after the loop confirm.
  const std::vector<std::pair<std::string, std::string>> bad{
      {"null", neither},
      {"{}", neither},
      {R"({"other":2})", neither},
      {R"({"process_secs":null})", process},
      {R"({"process_secs":0})", process},
      {R"({"process_secs":61})", process},
      {R"({"process_secs":2.5})", process},
      {R"({"process_secs":"2"})", process},
      {R"({"process_secs":-1})", process},
      {R"({"process_secs":0,"system_secs":99})", process},
      {R"({"process_secs":2,"system_secs":99})", system},
      {R"({"system_secs":{}})", system},
  };
  for (const auto& [params, message] : bad) {
    SCOPED_TRACE(params);
    const Json e = error(request("SetSampling", params));
    EXPECT_EQ(e["code"], kInvalidParams);
    EXPECT_EQ(e["message"], message);
  }
  EXPECT_EQ(stored_sampling(), storage::StoredSampling{});
  EXPECT_EQ(state().process_secs, 5u);
  EXPECT_EQ(state().system_secs, 1u);

  // Only one field is given, yet the reply shows the full sampling and the store receives the
  // pair: 5 is kept and 2 is new.
  EXPECT_EQ(result(request("SetSampling", R"({"system_secs":2})")),
            Json::parse(R"({"diagnostic_secs":1,"process_secs":5,"system_secs":2})"));
  EXPECT_EQ(stored_sampling(), (storage::StoredSampling{5, 2}));
  EXPECT_EQ(state().system_secs, 2u);
  connect(CallerKind::App);
  // 60 is the highest value accepted, as 61 was refused above. The system value of 2 set through
  // the other connection survives.
  EXPECT_EQ(result(request("SetSampling", R"({"process_secs":60})"))["process_secs"], 60);
  EXPECT_EQ(stored_sampling(), (storage::StoredSampling{60, 2}));
}

TEST_F(SettingsTest, ConcurrentSettersNeverLoseTheOtherValue) {
  // Two connections change different fields of one setting in the same turn of the loop; each
  // round ends with both values in the store and in the state.
  Caller app{501, CallerKind::App, std::nullopt};
  Caller cli{501, CallerKind::Cli, std::nullopt};
  auto [s1, r1] = diagnose_channel();
  auto [s2, r2] = diagnose_channel();
  // Both contexts share the services of the fixture, so they work on one store and one state. The
  // fixture's own connection is not used here.
  ConnectionContext a(services_, app, std::move(s1));
  ConnectionContext b(services_, cli, std::move(s2));
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    // The values change with the round, so one left over from the round before cannot pass. They
    // also stay within the accepted ranges: round 1 gives 3 seconds, 3 builds and 2 minutes, round
    // 20 gives 22, 22 and 21.
    const auto n = std::to_string(round % 59 + 2);
    const std::string sampling_a = request("SetSampling", R"({"process_secs":)" + n + "}");
    const std::string sampling_b = request("SetSampling", R"({"system_secs":)" + n + "}");
    const auto builds = std::to_string(round % 30 + 2);
    const auto minutes = std::to_string(round % 200 + 1);
    const std::string builds_a = request("SetBuildWarning", R"({"min_builds":)" + builds + "}");
    const std::string builds_b = request("SetBuildWarning", R"({"min_minutes":)" + minutes + "}");
    // `call` would finish one request before the next began. Here four coroutines are queued on
    // one loop first, and none starts before `run`, so they can interleave wherever they suspend.
    asio::io_context io;
    for (auto* line : {&sampling_a, &builds_a}) {
      // The reply is dropped, so a round is judged by the store and the state alone. The request
      // strings live until the end of the round, after the coroutines are done.
      asio::co_spawn(io, handle_line(a, *line), asio::detached);
    }
    for (auto* line : {&sampling_b, &builds_b}) {
      asio::co_spawn(io, handle_line(b, *line), asio::detached);
    }
    // Returns once the four coroutines have finished, so the reads below do not race with a
    // pending write.
    io.run();
    const std::uint64_t secs = std::stoull(n);
    // A setter that saved a pair built before the other's change would put the previous round's
    // number back into one field.
    EXPECT_EQ(stored_sampling(), (storage::StoredSampling{secs, secs}));
    EXPECT_EQ(state().process_secs, secs);
    EXPECT_EQ(state().system_secs, secs);
    const storage::BuildWarningSettings expected{static_cast<std::uint32_t>(std::stoul(builds)),
                                                 static_cast<std::uint32_t>(std::stoul(minutes))};
    EXPECT_EQ(state().parallel_builds.settings, expected);
    // The store keeps this setting as one text under one key, so both fields are written together
    // and a stale half would show here.
    EXPECT_EQ(stored_setting("build_warning"), expected.to_stored());
  }
}

TEST_F(SettingsTest, BuildWarningChecksStoresThenSetsTheState) {
  const Json initial = result(request("GetBuildWarning"));
  EXPECT_EQ(initial, Json::parse(R"({"min_builds":3,"min_minutes":10,"warning":null})"));

  connect(CallerKind::Other);
  const Json refused = error(request("SetBuildWarning", R"({"min_builds":4})"));
  EXPECT_EQ(refused["code"], kRefused);
  EXPECT_EQ(refused["message"], "only Ondara's installed app or CLI may change the build warning");
  EXPECT_EQ(result(request("GetBuildWarning")), initial);

  connect(CallerKind::Cli);
  const std::string builds_whole = "'min_builds' must be a whole number";
  // The type is checked before the range, and `min_builds` before `min_minutes`. 4294967296 is one
  // above the largest 32-bit unsigned number and is reported as not whole; cut to 32 bits it would
  // become 0 and get the range message instead.
  const std::vector<std::pair<std::string, std::string>> bad{
      {"{}", "give 'min_builds', 'min_minutes' or both"},
      {"null", "give 'min_builds', 'min_minutes' or both"},
      {R"({"min_builds":1})", "'min_builds' must be 2 to 32"},
      {R"({"min_builds":33})", "'min_builds' must be 2 to 32"},
      {R"({"min_builds":-3})", builds_whole},
      {R"({"min_builds":2.5})", builds_whole},
      {R"({"min_builds":4294967296})", builds_whole},
      {R"({"min_builds":null})", builds_whole},
      {R"({"min_builds":{}})", builds_whole},
      {R"({"min_builds":"4"})", builds_whole},
      {R"({"min_builds":-3,"min_minutes":"x"})", builds_whole},
      {R"({"min_minutes":"x"})", "'min_minutes' must be a whole number"},
      {R"({"min_minutes":0})", "'min_minutes' must be 1 to 240"},
      {R"({"min_minutes":241})", "'min_minutes' must be 1 to 240"},
      {R"({"min_builds":1,"min_minutes":0})", "'min_builds' must be 2 to 32"},
  };
  for (const auto& [params, message] : bad) {
    SCOPED_TRACE(params);
    const Json e = error(request("SetBuildWarning", params));
    EXPECT_EQ(e["code"], kInvalidParams);
    EXPECT_EQ(e["message"], message);
  }
  EXPECT_EQ(result(request("GetBuildWarning")), initial);
  // The defaults are served without being saved, so the key is still absent after the failed
  // changes.
  EXPECT_EQ(stored_setting("build_warning"), std::nullopt);

  // The field left out is filled with the current value: 3 is the default here, and it is saved
  // beside the new 30.
  EXPECT_EQ(result(request("SetBuildWarning", R"({"min_minutes":30})")),
            Json::parse(R"({"min_builds":3,"min_minutes":30,"warning":null})"));
  EXPECT_EQ(stored_setting("build_warning"), R"({"min_builds":3,"min_minutes":30})");
  // Stands for a warning that is already active. Changing the limits must not clear it, and 77
  // shows that the reply carries this very one.
  state().parallel_builds.warning = monitor::BuildWarning{};
  state().parallel_builds.warning->since = 77;
  const Json with_warning = result(request("SetBuildWarning", R"({"min_builds":2})"));
  EXPECT_EQ(with_warning["min_builds"], 2);
  EXPECT_EQ(with_warning["min_minutes"], 30);
  EXPECT_EQ(with_warning["warning"]["since"], 77);
}

TEST_F(SettingsTest, ACallerWhoseIdentityWasNotReadIsToldSoRatherThanRefused) {
  Caller caller{501, CallerKind::Other, kWhyNoDescriptors, true};
  auto [sender, receiver] = diagnose_channel();
  // `connect` has no way to mark the identity as unread, so the context is built by hand and put
  // where `request` replies are taken from.
  context_ = std::make_unique<ConnectionContext>(services_, caller, std::move(sender));
  // Some of these parameters would fail their own checks, such as the empty object for
  // `SetBuildWarning`. The identity error still comes back, so the caller is looked at before the
  // parameters.
  for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
           {"SetSampling", R"({"system_secs":2})"},
           {"ApplyAction", R"({"action":"purge"})"},
           {"SetActionSettings", R"({"settings":{}})"},
           {"SetBuildWarning", "{}"},
           {"Restart", "{}"},
           {"SetNetworkDetail", R"({"on":true})"},
           {"AckNewNetworks", "{}"},
           {"SampleProcess", R"({"pid":1})"},
           {"FsUsage", "{}"}}) {
    SCOPED_TRACE(method);
    const Json e = error(request(method, params));
    EXPECT_EQ(e["code"], kSystemError);
    EXPECT_EQ(e["message"], kIdentityUnread);
  }
  // What any peer may read is served as usual.
  EXPECT_TRUE(result(request("GetActionLog", "{}")).is_array());
  // `Restart` was among the requests above and must not have started a shutdown.
  EXPECT_TRUE(services_->shutdown.is_cancelled() == false);
}

TEST_F(SettingsTest, StoreFailureLeavesTheStateAsItWas) {
  state().process_secs = 5;
  state().system_secs = 1;
  // Closed before the first request. The two reading methods fail as well, since their answers
  // come from the store and not from the state. The connection is the app's, so no request ends in
  // a refusal.
  store().close();
  for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
           {"SetSampling", R"({"system_secs":2})"},
           {"SetBuildWarning", R"({"min_builds":4})"},
           {"SetActionSettings", R"({"kind":"pause","enabled":true,"cli":false})"},
           {"GetActionSettings", "{}"},
           {"GetActionLog", "{}"}}) {
    SCOPED_TRACE(method);
    const Json e = error(request(method, params));
    EXPECT_EQ(e["code"], kStorageFailed);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(e["message"].get<std::string>().rfind("storage error: ", 0), 0u) << e["message"];
  }
  // The store is written before the state, so a failed write must leave the old values in force.
  EXPECT_EQ(state().system_secs, 1u);
  EXPECT_EQ(state().parallel_builds.settings, storage::BuildWarningSettings{});
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
