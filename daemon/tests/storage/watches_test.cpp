// Watches: validation, the limit, extension, expiry, the watch list's counts and bytes, and the
// recording-cost estimate.

#include <chrono>
#include <cmath>
#include <string>

#include "lib/json_sink.hpp"
#include "storage/sqlite.hpp"
#include "storage/watches.hpp"
#include "support.hpp"

namespace ondac::storage {
namespace {

using test::ok;
using test::open_store;
using test::RawDb;
using test::TempDir;

// These tests cover the whole life of a watch: checking its target, adding or extending it,
// expiry, removal, and the report of what it matched. Watches go in through the store, while
// sample rows are written directly to the same database file over a second connection, so each
// test picks the exact times, names and boot sessions that the counts depend on. Times are passed
// in as plain numbers, which lets the tests step exactly onto an expiry or cache limit. Target
// validation, JSON output and the cost estimate are tested without a store.
class Watches : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_store(dir_.db());
    ASSERT_TRUE(store_);
  }
  // Returns a value, so it cannot use ASSERT. A refusal is recorded as a failure and the test goes
  // on with a default Watch; call add_watch directly where a refusal is expected.
  Watch add(const WatchTarget& t, std::uint64_t now, std::uint64_t expires) {
    auto r = Storage::wait(store_->add_watch(t, now, expires));
    if (!r) ADD_FAILURE() << r.error().message();
    return r ? *r : Watch{};
  }
  // One stored process row.
  void row(RawDb& db, std::uint64_t ts, const char* name, int pid, std::uint64_t start,
           const char* boot) {
    // The name and boot session are pasted into the SQL text unescaped, so callers must pass
    // strings without single quotes.
    db.exec("INSERT INTO process_snapshots (timestamp, pid, name, class, energy_score, "
            "start_time, boot_session, command) VALUES (" +
            std::to_string(ts) + ", " + std::to_string(pid) + ", '" + name + "', 0, 0, " +
            std::to_string(start) + ", '" + boot + "', '/usr/bin/" + name + "')");
  }
  // Declared before store_ so that it is built first and destroyed last: the directory object
  // outlives the fixture's hold on the store.
  TempDir dir_;
  std::shared_ptr<Storage> store_;
};

TEST(WatchTarget, ValidationMessages) {
  struct Case {
    WatchTarget target;
    const char* error;  // "" when valid
  };
  // The limits are tested on both sides: 256 and 257 bytes, and start times of 2^63 - 1, the
  // largest signed 64-bit value, and one more. The case with pid 0 and a start time out of range
  // breaks two rules and shows that the pid is checked first.
  const Case cases[] = {
      {WatchTarget::group(std::string(256, 'a')), ""},
      {WatchTarget::group(std::string(257, 'a')), "name must be 1 to 256 bytes"},
      {WatchTarget::group(""), "name must be 1 to 256 bytes"},
      {WatchTarget::instance(1, 9223372036854775807ull, "b"), ""},
      {WatchTarget::instance(0, 9223372036854775808ull, "b"), "pid must be positive"},
      {WatchTarget::instance(-4, 1, "b"), "pid must be positive"},
      {WatchTarget::instance(7, 9223372036854775808ull, "b"),
       "start_time is beyond the supported range"},
      {WatchTarget::all(), ""},
  };
  for (const auto& c : cases) {
    auto r = c.target.validate();
    if (*c.error == '\0') {
      EXPECT_TRUE(r) << to_json_text(c.target);
    } else {
      // Must be fatal, because the lines after it read the error, which a successful result does
      // not have.
      ASSERT_FALSE(r) << to_json_text(c.target);
      EXPECT_EQ(r.error().kind(), WatchError::Kind::Invalid);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(WatchTarget, JsonPutsTheKindFirst) {
  // The remaining target keys are in alphabetical order; only kind is moved ahead of them.
  EXPECT_EQ(to_json_text(Watch{3, WatchTarget::instance(42, 7, "boot-1"), 10, 20}),
            R"({"id":3,"target":{"kind":"instance","boot_session":"boot-1","pid":42,)"
            R"("start_time":7},"created_at":10,"expires_at":20})");
  EXPECT_EQ(to_json_text(WatchTarget::group("make")), R"({"kind":"group","name":"make"})");
  EXPECT_EQ(to_json_text(WatchTarget::all()), R"({"kind":"all"})");
  // Missing sample times and bytes are written as null rather than left out, so the keys stay the
  // same for every watch.
  EXPECT_EQ(to_json_text(WatchSummary{Watch{1, WatchTarget::all(), 5, 6}, 0, {}, {}, {}}),
            R"({"id":1,"target":{"kind":"all"},"created_at":5,"expires_at":6,"samples":0,)"
            R"("first_sample_at":null,"last_sample_at":null,"bytes":null})");
}

TEST_F(Watches, SameTargetExtendsWithoutEverShortening) {
  const auto first = add(WatchTarget::group("cc1plus"), 100, 1000);
  const auto later = add(WatchTarget::group("cc1plus"), 200, 2000);
  EXPECT_EQ(later.id, first.id);
  EXPECT_EQ(later.created_at, 100u);
  EXPECT_EQ(later.expires_at, 2000u);
  // 1500 is earlier than the stored 2000, so the later expiry stays. Neither call touches the id
  // or created_at.
  const auto earlier = add(WatchTarget::group("cc1plus"), 300, 1500);
  EXPECT_EQ(earlier.id, first.id);
  EXPECT_EQ(earlier.expires_at, 2000u);
  EXPECT_EQ(ok(store_->active_watches(300)), (std::vector<Watch>{earlier}));

  // Another target is another watch; an instance matches only on all three fields.
  const auto a = add(WatchTarget::instance(42, 7, "boot"), 300, 900);
  EXPECT_NE(add(WatchTarget::instance(42, 8, "boot"), 300, 900).id, a.id);
  EXPECT_NE(add(WatchTarget::instance(42, 7, "other"), 300, 900).id, a.id);
  EXPECT_EQ(add(WatchTarget::instance(42, 7, "boot"), 310, 950).id, a.id);
  const auto all = add(WatchTarget::all(), 300, 900);
  EXPECT_EQ(add(WatchTarget::all(), 400, 901).id, all.id);
}

TEST_F(Watches, LimitAppliesToNewTargetsOnly) {
  for (int i = 0; i < 16; ++i) add(WatchTarget::group("p" + std::to_string(i)), 100, 1000);
  // Calls the store directly, since add() would report the expected refusal as a test failure.
  auto refused = Storage::wait(store_->add_watch(WatchTarget::group("p16"), 100, 1000));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), WatchError::Kind::TooMany);
  EXPECT_EQ(ok(store_->active_watches(100)).size(), 16u);

  // With all 16 places taken, p3 can still be extended because it needs no new place.
  const auto extended = add(WatchTarget::group("p3"), 100, 5000);
  EXPECT_EQ(extended.expires_at, 5000u);

  // The result tells whether a watch was there to remove, so a second removal and an unknown id
  // both give false. The freed place then lets p16 in.
  EXPECT_TRUE(ok(store_->remove_watch(extended.id)));
  EXPECT_FALSE(ok(store_->remove_watch(extended.id)));
  EXPECT_FALSE(ok(store_->remove_watch(987654)));
  add(WatchTarget::group("p16"), 100, 1000);

  // Expired watches do not count: at 1000 only none of the 1000-expiring ones is active.
  EXPECT_EQ(ok(store_->active_watches(999)).size(), 16u);
  // A watch is no longer active at its expires_at, only before it. p3, which ran to 5000, was
  // removed above, so nothing outlasts 1000 and p17 finds room.
  EXPECT_TRUE(ok(store_->active_watches(1000)).empty());
  add(WatchTarget::group("p17"), 1000, 2000);
}

TEST_F(Watches, HostileNamesAreStoredAsData) {
  // The quote would end a string literal if the name were pasted into the statement. The name only
  // comes back unchanged when it is bound as a value.
  const std::string name = "x', NULL, NULL, NULL, 0, 0, 1); DROP TABLE watches; --";
  const auto w = add(WatchTarget::group(name), 1, 10);
  EXPECT_EQ(ok(store_->active_watches(1)), (std::vector<Watch>{w}));
  EXPECT_EQ(std::get<WatchTarget::Group>(w.target.target).name, name);
}

TEST_F(Watches, ListCountsTheRowsEachWatchMatchedSinceItBegan) {
  RawDb db(dir_.db());
  row(db, 90, "make", 10, 5, "boot");  // before every watch
  row(db, 100, "make", 10, 5, "boot");
  row(db, 130, "make", 11, 6, "boot");
  row(db, 160, "Make", 12, 6, "boot");
  row(db, 160, "cc1", 10, 5, "other-boot");

  // The rows already exist when the watches are added, so the counts come from comparing row times
  // with created_at. A row at exactly that time counts, as the one at 100 does here.
  const auto group = add(WatchTarget::group("make"), 100, 1000);
  const auto instance = add(WatchTarget::instance(10, 5, "boot"), 95, 1000);
  const auto all = add(WatchTarget::all(), 120, 1000);
  const auto quiet = add(WatchTarget::group("nothing"), 100, 1000);

  const auto list = ok(store_->list_watches(200));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].watch, group);
  EXPECT_EQ(list[0].samples, 2u);  // "Make" differs in case
  EXPECT_EQ(list[0].first_sample_at, 100u);
  EXPECT_EQ(list[0].last_sample_at, 130u);
  EXPECT_EQ(list[0].bytes, std::nullopt);

  EXPECT_EQ(list[1].watch, instance);
  // Only the row at 100 fits: the one at 90 is older than the watch, and cc1 has the same pid and
  // start time but another boot session.
  EXPECT_EQ(list[1].samples, 1u);
  EXPECT_EQ(list[1].first_sample_at, 100u);
  EXPECT_EQ(list[1].bytes, std::nullopt);

  EXPECT_EQ(list[2].watch, all);
  // One row at 130 and two at 160; a whole-system watch ignores name and boot session.
  EXPECT_EQ(list[2].samples, 3u);
  EXPECT_EQ(list[2].first_sample_at, 130u);
  EXPECT_EQ(list[2].last_sample_at, 160u);
  ASSERT_TRUE(list[2].bytes.has_value());
  const auto per_row = ok(store_->bytes_per_snapshot_row());
  ASSERT_TRUE(per_row.has_value());
  // The estimate is the average row size times the 3 matched rows, rounded once at the end.
  // Rounding the average first could give another figure.
  EXPECT_EQ(*list[2].bytes, static_cast<std::uint64_t>(std::llround(*per_row * 3)));

  EXPECT_EQ(list[3].watch, quiet);
  EXPECT_EQ(list[3].samples, 0u);
  EXPECT_EQ(list[3].first_sample_at, std::nullopt);
  EXPECT_EQ(list[3].last_sample_at, std::nullopt);
}

TEST_F(Watches, WholeSystemBytesAreNullOnAnEmptyTableAndZeroWithoutNewRows) {
  add(WatchTarget::all(), 100, 1000);
  // Without rows there is no average to take, so the size is unknown rather than 0.
  EXPECT_EQ(ok(store_->bytes_per_snapshot_row()), std::nullopt);
  EXPECT_EQ(ok(store_->list_watches(100))[0].bytes, std::nullopt);

  // Rows from before the watch: the size is known, the watch matched none of them. (A failed
  // measurement is not cached, so this list measures again.)
  {
    RawDb db(dir_.db());
    row(db, 50, "old", 1, 1, "b");
  }
  EXPECT_EQ(ok(store_->list_watches(100))[0].bytes, 0u);
}

TEST_F(Watches, RowSizeIsMeasuredThroughDbstatAndCachedForFiveMinutes) {
  RawDb db(dir_.db());
  for (int i = 0; i < 50; ++i) row(db, 10 + i, "p", i + 1, 1, "b");
  // Runs the cached lookup on the store's own connection, with the time and cache supplied by the
  // test, so five minutes can pass without waiting. The cache is captured by reference and must
  // outlive the call.
  auto measure = [&](std::chrono::steady_clock::time_point at, watches::RowSizeCache& cache) {
    return ok(store_->call<std::optional<double>>([&cache, at](Connection& c) {
      return Result<std::optional<double>, StorageError>(watches::cached_row_bytes(c, cache, at));
    }));
  };
  // The expected figure, from DBSTAT over the table and its indexes.
  const double pages = std::stod(db.one(
      "SELECT SUM(pgsize) FROM dbstat WHERE name IN ('process_snapshots', 'idx_snapshots_time', "
      "'idx_snapshots_name_time', 'idx_snapshots_class_time', 'idx_snapshots_instance', "
      "'idx_snapshots_session_time', 'idx_snapshots_name_usage')"));
  const auto fresh = ok(store_->bytes_per_snapshot_row());
  ASSERT_TRUE(fresh.has_value());
  // Whole pages are counted, indexes and unused space included, then divided by the 50 rows.
  EXPECT_DOUBLE_EQ(*fresh, pages / 50);

  watches::RowSizeCache cache;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(measure(t0, cache), fresh);
  // One transaction, so SQLite commits once instead of 2000 times.
  db.exec("BEGIN");
  for (int i = 0; i < 2000; ++i) row(db, 100 + i, "q", i + 1, 1, "b");
  db.exec("COMMIT");
  EXPECT_EQ(measure(t0 + std::chrono::seconds(299), cache), fresh);  // still the cached figure
  // The cached figure lasts less than 300 seconds: at 299 it is still used, at exactly 300 it is
  // measured again.
  const auto renewed = measure(t0 + std::chrono::seconds(300), cache);
  ASSERT_TRUE(renewed.has_value());
  EXPECT_NE(renewed, fresh);
  // The store gave the old figure a moment ago and now agrees with the new one, so this call
  // measures afresh each time here.
  EXPECT_EQ(renewed, ok(store_->bytes_per_snapshot_row()));
}

TEST(RecordingCost, EstimatesRowsAndBytesPerHour) {
  // 120 ticks an hour is one every 30 seconds: 250 processes * 120 = 30000 rows, and at 300 bytes
  // each 9000000 bytes.
  const auto cost = watches::recording_cost(250, 300.0);
  EXPECT_EQ(cost.ticks_per_hour, 120u);
  EXPECT_EQ(cost.rows_per_hour, 30000u);
  EXPECT_EQ(cost.bytes_per_hour, 9000000u);
  EXPECT_EQ(to_json_text(cost),
            R"({"bytes_per_hour":9000000,"bytes_per_row":300.0,"processes":250,)"
            R"("rows_per_hour":30000,"ticks_per_hour":120})");
  // Without a row size the row estimate still stands; only the two byte figures become null.
  EXPECT_EQ(to_json_text(watches::recording_cost(250, std::nullopt)),
            R"({"bytes_per_hour":null,"bytes_per_row":null,"processes":250,)"
            R"("rows_per_hour":30000,"ticks_per_hour":120})");
  // Far beyond the 64-bit range: saturated, not wrapped.
  const auto huge = watches::recording_cost(~0ull, 1e6);
  // A wrapped product would be 2^64 - 120, which looks plausible but is wrong; the result must
  // stop at the largest value.
  EXPECT_EQ(huge.rows_per_hour, ~0ull);
  EXPECT_EQ(huge.bytes_per_hour, ~0ull);
}

}  // namespace
}  // namespace ondac::storage
