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

// Checks which actions are enabled, and for the command line, and how attempted actions are
// logged. Tests drive the store through its own calls and inspect or alter the same database file
// through a second raw connection, which shows what has reached the file and what the store still
// holds in memory. That difference matters for refusals: repeats are counted in memory and reach
// their row when the log is read, when bursts are written out, or when the store closes. A test
// must therefore trigger one of these before it reads attempt counts with raw SQL.
class Actions : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test dereferences a null
  // store.
  void SetUp() override {
    store_ = open_store(dir_.db());
    ASSERT_TRUE(store_);
  }
  static LogEntry entry(std::uint64_t at, const char* outcome) {
    return LogEntry{at, "terminate", 42, 7, "make", 1000, "cli", outcome, "detail"};
  }
  // Members are destroyed in reverse order, so the store closes, and writes its pending counts,
  // before the directory object goes.
  TempDir dir_;
  std::shared_ptr<Storage> store_;
};

TEST_F(Actions, SettingsStartFromTheDefaults) {
  // Each pair is {enabled, cli}, the column order of the table.
  const std::map<ActionKind, Setting> defaults{
      {ActionKind::Background, {true, true}}, {ActionKind::Terminate, {true, false}},
      {ActionKind::Pause, {false, false}},    {ActionKind::StopBackup, {true, true}},
      {ActionKind::Purge, {false, false}}};
  EXPECT_EQ(ok(store_->action_settings()), defaults);

  // Rows override their kind; rows of other texts are ignored.
  RawDb db(dir_.db());
  // Only the pause row counts. 'Purge' differs in case from the stored text, so Purge stays
  // {false, false} although its row says 1, 1.
  db.exec("INSERT INTO action_settings VALUES ('pause', 1, 0), ('foreground', 0, 0), "
          "('Purge', 1, 1), ('', 1, 1)");
  auto expected = defaults;
  expected[ActionKind::Pause] = {true, false};
  // The rows came in through another connection after the first read, so this also shows that
  // settings are read afresh.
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
  // With times 1 to 60 and a limit of 50, the oldest entry returned is 60 - 50 + 1 = 11.
  EXPECT_EQ(fifty.back().at, 11u);
  EXPECT_EQ(fifty.front(), entry(60, "ok"));
  // A limit of zero means no entries, not an unlimited read.
  EXPECT_TRUE(ok(store_->action_log(0)).empty());

  // Its time, 5, is older than most logged entries, yet it is expected first below: newest means
  // last logged, not the greatest `at`.
  LogEntry bare{5, "purge", std::nullopt, std::nullopt, std::nullopt, 0, "app", "refused", ""};
  ok(store_->log_action(bare));
  EXPECT_EQ(ok(store_->action_log(1)).front(), bare);
  EXPECT_EQ(to_json_text(bare),
            R"({"at":5,"action":"purge","pid":null,"start_time":null,"name":null,)"
            R"("caller_uid":0,"caller":"app","outcome":"refused","detail":"","attempts":1})");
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
  // This is refusal number 10001, so the row with time 1 must go, leaving times 2 to 10001.
  ok(store_->log_action(entry(10001, "refused")));
  // These would push out three more refusals if both groups shared one limit.
  for (std::uint64_t i = 0; i < 3; ++i) ok(store_->log_action(entry(20000 + i, "ok")));
  RawDb db(dir_.db());
  EXPECT_EQ(db.one("SELECT COUNT(*), MIN(at), MAX(at) FROM action_log WHERE outcome = 'refused'"),
            "10000|2|10001");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM action_log WHERE outcome <> 'refused'"), "3");
}

// A refusal at `at` for `detail` ("done" outcomes where `outcome` says so).
LogEntry refusal(std::uint64_t at, const char* detail = "not allowed", const char* outcome = "refused") {
  return LogEntry{at, "pause", std::nullopt, std::nullopt, std::nullopt, 501, "other", outcome, detail};
}

TEST_F(Actions, RepeatedRefusalsWithinTheSpanAreOneRowWithTheirCount) {
  struct Case {
    const char* name;
    std::vector<LogEntry> logged;
    std::vector<std::string> rows;  // at|detail|outcome|attempts, oldest first
  };
  // A span covers ten seconds from its first attempt: 109 still joins the row of 100, while 110
  // starts another. Bursts with different details stay open side by side. After the clock steps
  // back, 95 starts a new row, and 101 joins that one because it lies within 95 to 104.
  const std::vector<Case> cases{
      {"a burst", {refusal(100), refusal(100), refusal(101), refusal(109)}, {"100|not allowed|refused|4"}},
      {"the span ends", {refusal(100), refusal(109), refusal(110), refusal(111)},
       {"100|not allowed|refused|2", "110|not allowed|refused|2"}},
      {"two reasons in turn",
       {refusal(100, "a"), refusal(100, "b"), refusal(101, "a"), refusal(101, "b"), refusal(102, "a")},
       {"100|a|refused|3", "100|b|refused|2"}},
      {"other outcomes are never counted together",
       {refusal(100, "", "done"), refusal(100, "", "done"), refusal(100, "x", "failed"), refusal(100, "x", "failed")},
       {"100||done|1", "100||done|1", "100|x|failed|1", "100|x|failed|1"}},
      {"the clock went back", {refusal(100), refusal(95), refusal(96), refusal(101)},
       {"100|not allowed|refused|1", "95|not allowed|refused|3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto store = open_store(dir.db());
    ASSERT_TRUE(store);
    for (const auto& e : c.logged) ok(store->log_action(e));
    // Reading the log also writes pending counts to the file. Without this call the raw query
    // below would still find one attempt in the first case.
    const auto read = ok(store->action_log(50));
    std::uint64_t attempts = 0;
    for (const auto& e : read) attempts += e.attempts;
    // Grouping must lose no attempt, whatever number of rows results.
    EXPECT_EQ(attempts, c.logged.size());
    RawDb db(dir.db());
    EXPECT_EQ(db.rows("SELECT at, detail, outcome, attempts FROM action_log ORDER BY id"), c.rows);
  }
}

TEST_F(Actions, ABurstIsCountedWithoutAWriteAndItsCountReachesTheRowByAnyWay) {
  RawDb db(dir_.db());
  for (int i = 0; i < 500; ++i) ok(store_->log_action(refusal(100)));
  // Only the first attempt touched the file so far.
  EXPECT_EQ(db.one("SELECT COUNT(*), SUM(attempts) FROM action_log"), "1|1");

  ok(store_->write_action_bursts());
  EXPECT_EQ(db.one("SELECT COUNT(*), SUM(attempts) FROM action_log"), "1|500");
  // The burst goes on into the same row.
  ok(store_->log_action(refusal(105)));
  EXPECT_EQ(ok(store_->action_log(5)).front().attempts, 501u);

  // A row removed meanwhile (by the week's cleanup, say) gets its attempts back as a new row.
  ok(store_->log_action(refusal(106)));
  // The row already held 501 attempts, and the one at 106 is still only in memory.
  db.exec("DELETE FROM action_log");
  ok(store_->log_action(refusal(107)));
  ok(store_->write_action_bursts());
  // Only the unwritten attempts, 106 and 107, come back. The new row keeps the burst's start time,
  // 100.
  EXPECT_EQ(db.rows("SELECT at, attempts FROM action_log"), std::vector<std::string>{"100|2"});

  // Closing the store writes what is still counted.
  for (int i = 0; i < 3; ++i) ok(store_->log_action(refusal(108)));
  // The fixture's pointer is reset to close the store; 108 is still in the span, so the row grows
  // from 2 to 5.
  store_.reset();
  EXPECT_EQ(db.rows("SELECT at, attempts FROM action_log"), std::vector<std::string>{"100|5"});
  EXPECT_EQ(to_json_text(refusal(1)),
            R"({"at":1,"action":"pause","pid":null,"start_time":null,"name":null,"caller_uid":501,)"
            R"("caller":"other","outcome":"refused","detail":"not allowed","attempts":1})");
}

TEST_F(Actions, AnUnreadableRowFailsTheWholeLogRead) {
  RawDb db(dir_.db());
  db.exec("INSERT INTO action_log (at, action, pid, caller_uid, caller, outcome, detail) "
          "VALUES (1, 'pause', 99999999999, 0, 'app', 'ok', '')");  // pid beyond 32 bits
  // The result is taken with wait because ok would fail the test on the error expected here.
  auto r = Storage::wait(store_->action_log(10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StorageError::Kind::Sqlite);
}

// Needs no store, hence no fixture. Matching is case-sensitive, and an unknown name gives nullopt
// rather than a default kind.
TEST(ActionKind, ParsesExactJsonNamesOnly) {
  EXPECT_EQ(ondac::actions::parse_kind("stop_backup"), ActionKind::StopBackup);
  EXPECT_EQ(ondac::actions::parse_kind("background"), ActionKind::Background);
  EXPECT_EQ(ondac::actions::parse_kind("foreground"), std::nullopt);
  EXPECT_EQ(ondac::actions::parse_kind("Pause"), std::nullopt);
}

}  // namespace
}  // namespace ondac::storage
