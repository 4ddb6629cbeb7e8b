// Action settings (defaults and overrides) and the action log (order, limit, trimming).

#include <string>

#include "lib/json_sink.hpp"
#include "storage/actions.hpp"
#include "support.hpp"

namespace ondac::storage {
namespace {

using actions::ActionKind;
using actions::LogEntry;
using actions::Setting;
using test::ok;
using test::open_store;
using test::RawDb;
using test::TempDir;

class Actions : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_store(dir_.db());
    ASSERT_TRUE(store_);
  }
  static LogEntry entry(std::uint64_t at, const char* outcome) {
    return LogEntry{at, "terminate", 42, 7, "make", 1000, "cli", outcome, "detail"};
  }
  TempDir dir_;
  std::shared_ptr<Storage> store_;
};

TEST_F(Actions, SettingsStartFromTheDefaults) {
  const std::map<ActionKind, Setting> defaults{
      {ActionKind::Background, {true, true}}, {ActionKind::Terminate, {true, false}},
      {ActionKind::Pause, {false, false}},    {ActionKind::StopBackup, {true, true}},
      {ActionKind::Purge, {false, false}}};
  EXPECT_EQ(ok(store_->action_settings()), defaults);

  // Rows override their kind; rows of other texts are ignored.
  RawDb db(dir_.db());
  db.exec("INSERT INTO action_settings VALUES ('pause', 1, 0), ('foreground', 0, 0), "
          "('Purge', 1, 1), ('', 1, 1)");
  auto expected = defaults;
  expected[ActionKind::Pause] = {true, false};
  EXPECT_EQ(ok(store_->action_settings()), expected);
}

TEST_F(Actions, SettingAKindTwiceKeepsOneRowWithTheSecondValues) {
  ok(store_->set_action_setting(ActionKind::StopBackup, false, true));
  ok(store_->set_action_setting(ActionKind::StopBackup, true, false));
  RawDb db(dir_.db());
  EXPECT_EQ(db.rows("SELECT kind, enabled, cli FROM action_settings"),
            std::vector<std::string>{"stop_backup|1|0"});
  EXPECT_EQ(ok(store_->action_settings()).at(ActionKind::StopBackup), (Setting{true, false}));
}

TEST_F(Actions, LogReturnsTheNewestFirstUpToTheLimit) {
  for (std::uint64_t i = 1; i <= 60; ++i) ok(store_->log_action(entry(i, "ok")));
  const auto fifty = ok(store_->action_log(50));
  ASSERT_EQ(fifty.size(), 50u);
  EXPECT_EQ(fifty.front().at, 60u);
  EXPECT_EQ(fifty.back().at, 11u);
  EXPECT_EQ(fifty.front(), entry(60, "ok"));
  EXPECT_TRUE(ok(store_->action_log(0)).empty());

  LogEntry bare{5, "purge", std::nullopt, std::nullopt, std::nullopt, 0, "app", "refused", ""};
  ok(store_->log_action(bare));
  EXPECT_EQ(ok(store_->action_log(1)).front(), bare);
  EXPECT_EQ(to_json_text(bare),
            R"({"at":5,"action":"purge","pid":null,"start_time":null,"name":null,)"
            R"("caller_uid":0,"caller":"app","outcome":"refused","detail":""})");
}

TEST_F(Actions, RefusedAndOtherEntriesAreTrimmedSeparately) {
  {
    // 10000 refused attempts already logged, oldest first.
    RawDb db(dir_.db());
    db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
        "INSERT INTO action_log (at, action, caller_uid, caller, outcome, detail) "
        "SELECT i, 'terminate', 0, 'other', 'refused', '' FROM n");
  }
  ok(store_->log_action(entry(10001, "refused")));
  for (std::uint64_t i = 0; i < 3; ++i) ok(store_->log_action(entry(20000 + i, "ok")));
  RawDb db(dir_.db());
  EXPECT_EQ(db.one("SELECT COUNT(*), MIN(at), MAX(at) FROM action_log WHERE outcome = 'refused'"),
            "10000|2|10001");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM action_log WHERE outcome <> 'refused'"), "3");
}

TEST_F(Actions, AnUnreadableRowFailsTheWholeLogRead) {
  RawDb db(dir_.db());
  db.exec("INSERT INTO action_log (at, action, pid, caller_uid, caller, outcome, detail) "
          "VALUES (1, 'pause', 99999999999, 0, 'app', 'ok', '')");  // pid beyond 32 bits
  auto r = Storage::wait(store_->action_log(10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StorageError::Kind::Sqlite);
}

TEST(ActionKind, ParsesExactJsonNamesOnly) {
  EXPECT_EQ(ondac::actions::parse_kind("stop_backup"), ActionKind::StopBackup);
  EXPECT_EQ(ondac::actions::parse_kind("background"), ActionKind::Background);
  EXPECT_EQ(ondac::actions::parse_kind("foreground"), std::nullopt);
  EXPECT_EQ(ondac::actions::parse_kind("Pause"), std::nullopt);
}

}  // namespace
}  // namespace ondac::storage
