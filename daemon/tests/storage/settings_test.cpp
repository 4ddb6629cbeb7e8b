// The settings table: stored-text rules, network detail and learning, and the sampling periods.

#include <string>

#include "storage/build_warning.hpp"
#include "storage/sampling.hpp"
#include "storage/settings.hpp"
#include "support.hpp"

namespace ondac::storage {
namespace {

using test::ok;
using test::open_store;
using test::RawDb;
using test::TempDir;

// Checks the key and value table behind the daemon's settings and the rules for reading its text
// back. Values are stored as plain text without being checked on the way in, so the typed readers
// decide what a stored text means and fall back when it does not fit. Some setters write two keys
// and must change both or neither; triggers that refuse one of the writes test this. The build
// warning tests need no database, as they only turn JSON text into a value and back.
class Settings : public test::StoreTest {};

TEST(SamplingStoredPeriod, AcceptsOnlyWholeSecondsFromOneToSixty) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::uint64_t> period;
  };
  // Surrounding white space, one leading plus sign and leading zeros are accepted, but nothing may
  // stand between the sign and the digits. The two long numbers fail for different reasons:
  // 18446744073709551615 still fits in 64 bits and is refused by the range, while the number one
  // higher does not fit and must not wrap round to 0 or some valid period.
  const Case cases[] = {
      {"30", 30},       {" 30 ", 30},      {"\t30\n", 30},   {"+30", 30},         {"1", 1},
      {"60", 60},       {"007", 7},        {"0", {}},        {"61", {}},          {"5.5", {}},
      {"abc", {}},      {"", {}},          {"  ", {}},       {"+", {}},           {"-5", {}},
      {"++5", {}},      {"+ 5", {}},       {"5s", {}},       {"3 0", {}},         {std::nullopt, {}},
      {"18446744073709551616", {}},        {"18446744073709551615", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sampling::stored_period(c.text), c.period) << (c.text ? *c.text : "(none)");
  }
}

TEST_F(Settings, EmptyTableGivesTheDefaults) {
  EXPECT_TRUE(ok(store_->network_detail()));
  EXPECT_EQ(ok(store_->sampling()), StoredSampling{});
  EXPECT_EQ(ok(store_->setting("network_interval")), std::nullopt);
}

TEST_F(Settings, OnlyTheExactTextOffSwitchesNetworkDetailOff) {
  struct Case {
    const char* stored;
    bool on;
  };
  // No trimming or case folding takes place here, unlike the sampling periods, so "off " with a
  // trailing space leaves network detail on.
  const Case cases[] = {{"off", false}, {"on", true},  {"OFF", true},
                        {"no", true},   {"off ", true}, {"", true}};
  for (const auto& c : cases) {
    ok(store_->set_setting("network_detail", c.stored));
    EXPECT_EQ(ok(store_->network_detail()), c.on) << '"' << c.stored << '"';
  }
}

TEST_F(Settings, LearningRestartsOnlyWhenDetailGoesFromOffToOn) {
  RawDb db(dir_.db());
  // Never set, then already on: learning is left alone.
  ok(store_->set_setting("network_learning_since", "100"));
  // With nothing stored, network detail already counts as on, so this call is no change from off
  // to on and the 100 must survive.
  ok(store_->set_network_detail(true, 500));
  EXPECT_EQ(ok(store_->setting("network_learning_since")), "100");
  EXPECT_EQ(ok(store_->setting("network_detail")), "on");
  ok(store_->set_network_detail(true, 600));
  EXPECT_EQ(ok(store_->setting("network_learning_since")), "100");

  // Switching off does not touch it; switching on from "off" rewrites it.
  ok(store_->set_network_detail(false, 700));
  EXPECT_EQ(ok(store_->setting("network_detail")), "off");
  EXPECT_EQ(ok(store_->setting("network_learning_since")), "100");
  ok(store_->set_network_detail(true, 800));
  EXPECT_EQ(ok(store_->setting("network_learning_since")), "800");
  EXPECT_EQ(ok(store_->setting("network_detail")), "on");

  // "OFF" is not "off": on is kept and learning is not restarted.
  ok(store_->set_setting("network_detail", "OFF"));
  ok(store_->set_network_detail(true, 900));
  EXPECT_EQ(ok(store_->setting("network_learning_since")), "800");
}

TEST_F(Settings, FirstLearningReadStoresNowAndLaterReadsReturnIt) {
  // The first read returns nothing although it stores 1234, so the caller can tell that learning
  // starts now. The second read ignores its own argument.
  EXPECT_EQ(ok(store_->network_learning_since(1234)), std::nullopt);
  EXPECT_EQ(ok(store_->network_learning_since(9999)), "1234");
  EXPECT_EQ(ok(store_->setting("network_learning_since")), "1234");
}

TEST_F(Settings, SamplingIsStoredAsDecimalTextAndReadThroughTheStoredRule) {
  ok(store_->set_sampling(10, 2));
  EXPECT_EQ(ok(store_->setting("process_interval_secs")), "10");
  EXPECT_EQ(ok(store_->setting("system_interval_secs")), "2");
  EXPECT_EQ(ok(store_->sampling()), (StoredSampling{10, 2}));

  // set_setting stores both texts as they are. On reading, " +30 " becomes 30 and 61 is out of
  // range, and the bad period does not affect the good one.
  ok(store_->set_setting("process_interval_secs", " +30 "));
  ok(store_->set_setting("system_interval_secs", "61"));
  EXPECT_EQ(ok(store_->sampling()), (StoredSampling{30, std::nullopt}));
}

TEST_F(Settings, SamplingRollsBackWhenTheSecondWriteFails) {
  // Both rows must exist beforehand, since the trigger fires on UPDATE and a first insert would
  // pass it by.
  ok(store_->set_sampling(5, 1));
  {
    RawDb db(dir_.db());
    db.exec(
        "CREATE TRIGGER refuse_system BEFORE UPDATE ON daemon_settings "
        "WHEN NEW.key = 'system_interval_secs' BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  }
  // wait is used here because ok expects success, and this result has to be an error whose text
  // can be checked.
  auto r = Storage::wait(store_->set_sampling(20, 3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sqlite error: refused by test");
  // The refused call would have set this to 20; reading 5 shows that the first write was undone
  // together with the second.
  EXPECT_EQ(ok(store_->setting("process_interval_secs")), "5");
  EXPECT_EQ(ok(store_->setting("system_interval_secs")), "1");
  // The store keeps working after the failed transaction.
  ok(store_->set_setting("network_interval", "auto"));
}

TEST_F(Settings, NetworkDetailRollsBackWhenTheSecondWriteFails) {
  ok(store_->set_network_detail(false, 10));
  {
    RawDb db(dir_.db());
    db.exec(
        "CREATE TRIGGER refuse_detail BEFORE UPDATE ON daemon_settings "
        "WHEN NEW.key = 'network_detail' BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  }
  EXPECT_FALSE(Storage::wait(store_->set_network_detail(true, 20)));
  // Going from off to on would set the learning start to 20. It was never stored before, so after
  // the rollback it must be absent again.
  EXPECT_EQ(ok(store_->setting("network_learning_since")), std::nullopt);
  EXPECT_EQ(ok(store_->setting("network_detail")), "off");
}

TEST_F(Settings, KeysAndValuesAreDataNeverSql) {
  const std::string hostile = "x'); DROP TABLE daemon_settings; --";
  ok(store_->set_setting(hostile, hostile));
  EXPECT_EQ(ok(store_->setting(hostile)), hostile);
  RawDb db(dir_.db());
  // A count of 1 proves two things: the table still exists, and the whole text was stored as a
  // single key.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM daemon_settings"), "1");
}

TEST(BuildWarningSettings, StoredTextIsReadThenChecked) {
  struct Case {
    const char* stored;
    std::optional<BuildWarningSettings> accepted;
    const char* error_part;
  };
  // Both the object form and a plain array in field order are accepted. 4294967299 is 2^32 + 3,
  // which would turn into a valid 3 if it were cut to 32 bits, so it must be refused while
  // parsing. With 33 and 0 both fields are out of range, and min_builds is the one reported.
  const Case cases[] = {
      {R"({"min_builds":4,"min_minutes":30})", BuildWarningSettings{4, 30}, ""},
      {R"([2,240])", BuildWarningSettings{2, 240}, ""},
      {R"({"min_builds":1,"min_minutes":10})", {}, "'min_builds' must be 2 to 32"},
      {R"({"min_builds":33,"min_minutes":0})", {}, "'min_builds' must be 2 to 32"},
      {R"({"min_builds":3,"min_minutes":241})", {}, "'min_minutes' must be 1 to 240"},
      {R"({"min_builds":3})", {}, "missing field `min_minutes`"},
      {R"({"min_builds":-3,"min_minutes":10})", {}, "`min_builds`"},
      {R"({"min_builds":2.5,"min_minutes":10})", {}, "`min_builds`"},
      {R"({"min_builds":4294967299,"min_minutes":10})", {}, "`min_builds`"},
      {R"("3,10")", {}, "expected struct BuildWarningSettings"},
      {R"([3,10,1])", {}, "invalid length 3, expected struct BuildWarningSettings with 2 elements"},
      {R"({"min_builds":3,)", {}, "at line 1 column"},
  };
  for (const auto& c : cases) {
    auto r = BuildWarningSettings::from_stored(c.stored);
    if (c.accepted) {
      ASSERT_TRUE(r) << c.stored << ": " << r.error();
      EXPECT_EQ(*r, *c.accepted);
    } else {
      ASSERT_FALSE(r) << c.stored;
      // Only a part of the message is compared, so a case can leave out details such as the exact
      // column of a syntax error.
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.stored << ": " << r.error();
    }
  }
  // Writing uses the object form with fixed field order and no spaces, whichever form was read.
  EXPECT_EQ((BuildWarningSettings{5, 15}).to_stored(), R"({"min_builds":5,"min_minutes":15})");
}

}  // namespace
}  // namespace ondac::storage
