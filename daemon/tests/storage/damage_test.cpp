// The start-up open of a damaged store: the file is moved aside with its companions, byte for
// byte, the reason is logged as an error, and a new store opens in its place.

#include "storage/damage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "storage/migrations.hpp"
#include "storage/tick.hpp"
#include "support.hpp"

namespace ondac::storage {
namespace {

namespace fs = std::filesystem;
using test::RawDb;
using test::TempDir;

constexpr std::uint64_t kAt = 1'797'500'000;  // 2026-12-17 09:33:20 UTC
const std::string kStamp = "20261217T093320Z";

std::string damage_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void damage_write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A store of some hundred pages: settings and a few hundred process rows.
void fill_store(const fs::path& db) {
  auto store = test::open_store(db);
  ASSERT_TRUE(store);
  test::ok(store->set_setting("kept", "yes"));
  for (std::uint64_t t = 0; t < 40; ++t) {
    StoreTick tick;
    tick.now = 1'000'000 + t * 30;
    tick.covered_secs = 30;
    tick.boot_session = "boot";
    for (int i = 0; i < 40; ++i) {
      TickProcess p;
      p.process.sample.pid = 100 + i;
      p.process.sample.name = "process-with-a-longer-name-" + std::to_string(i);
      p.process.sample.command = "/usr/bin/" + p.process.sample.name + " --flag";
      p.process.sample.start_time = 7;
      p.process.sample.cpu_time_delta = 1000 + t;
      p.process.score.total = 50;
      p.app_key = p.process.sample.name;
      tick.processes.push_back(std::move(p));
    }
    test::ok(store->store_tick_at(std::move(tick)));
  }
}

struct Damage {
  const char* name;
  // Returns the damaged bytes as they lie in the file.
  std::string (*apply)(const fs::path& db);
};

std::string random_middle(const fs::path& db) {
  std::string bytes = damage_read(db);
  std::mt19937 random(42);
  const std::size_t at = bytes.size() / 2 / 4096 * 4096;
  for (std::size_t i = at; i < at + 4096 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
  damage_write(db, bytes);
  return bytes;
}

std::string truncate_half(const fs::path& db) {
  std::string bytes = damage_read(db);
  bytes.resize(bytes.size() / 2);
  damage_write(db, bytes);
  return bytes;
}

std::string truncate_all(const fs::path& db) {
  damage_write(db, "");
  return "";
}

TEST(DamagedStore, EachDamageIsMovedAsideWithItsCompanionsAndANewStoreOpens) {
  const Damage damages[] = {
      {"4 KB of random bytes in the middle", random_middle},
      {"truncated to half", truncate_half},
      {"truncated to zero bytes", truncate_all},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    fill_store(dir.db());
    ASSERT_GT(fs::file_size(dir.db()), 100u * 4096u);
    const std::string damaged = damage.apply(dir.db());
    // A log that was never checkpointed, left beside the file.
    const std::string wal = "not a real log, but the file's own";
    damage_write(dir.db().string() + "-wal", wal);
    damage_write(dir.db().string() + "-shm", "");

    testing::internal::CaptureStderr();
    auto opened = open_checked(dir.db(), false, kAt);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(opened->store);
    ASSERT_TRUE(opened->damaged);
    const fs::path kept = dir.path() / ("daemon.db.damaged-" + kStamp);
    EXPECT_EQ(opened->damaged->kept_as, kept);
    EXPECT_EQ(opened->damaged->at, kAt);
    EXPECT_FALSE(opened->damaged->reason.empty());
    EXPECT_EQ(opened->damaged->reason.find('\n'), std::string::npos) << opened->damaged->reason;
    EXPECT_NE(log.find("ERROR ondacd::storage: The store " + dir.db().string() + " is damaged (" +
                       opened->damaged->reason + "): moved it aside to " + kept.string()),
              std::string::npos)
        << log;

    // Nothing deleted: the damaged bytes and the log lie under the new name.
    EXPECT_TRUE(damage_read(kept) == damaged) << "the kept file differs from the damaged one";
    EXPECT_EQ(damage_read(kept.string() + "-wal"), wal);
    EXPECT_TRUE(fs::exists(kept.string() + "-shm"));

    // The new store works and knows nothing of the old one.
    EXPECT_EQ(test::ok(opened->store->setting("kept")), std::nullopt);
    test::ok(opened->store->set_setting("new", "1"));
    EXPECT_EQ(test::ok(opened->store->setting("new")), std::optional<std::string>("1"));
  }
}

// One page of a store with history overwritten with random bytes: quick_check names that page
// alone, in the same row as its "*** in database main ***" header, and the store opens without
// complaint, so only the check stands between the damage and the writes that follow.
TEST(DamagedStore, OnePageOverwrittenIsFoundForATablePageAndAnIndexPage) {
  const char* const btrees[] = {"process_snapshots", "idx_snapshots_name_time"};
  for (const char* btree : btrees) {
    SCOPED_TRACE(btree);
    TempDir dir;
    fill_store(dir.db());
    std::vector<std::string> leaves;
    std::size_t page_size = 0;
    {
      RawDb raw(dir.db());
      leaves = raw.rows(std::string("SELECT pageno FROM dbstat WHERE name = '") + btree +
                        "' AND pagetype = 'leaf' ORDER BY pageno");
      page_size = std::stoul(raw.rows("PRAGMA page_size").at(0));
    }
    ASSERT_GE(leaves.size(), 3u);
    const std::string page = leaves[leaves.size() / 2];
    std::string bytes = damage_read(dir.db());
    std::mt19937 random(7);
    const std::size_t at = (std::stoul(page) - 1) * page_size;
    ASSERT_LE(at + page_size, bytes.size());
    for (std::size_t i = at; i < at + page_size; ++i) bytes[i] = static_cast<char>(random());
    damage_write(dir.db(), bytes);

    const auto reason = damage_of(dir.db());
    ASSERT_TRUE(reason) << "damage to page " << page << " went unnoticed";
    EXPECT_EQ(reason->rfind("quick_check: Page " + page + ": ", 0), 0u) << *reason;
    EXPECT_EQ(reason->find("*** in database"), std::string::npos) << *reason;

    testing::internal::CaptureStderr();
    auto opened = open_checked(dir.db(), false, kAt);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(opened->damaged) << "the store was used with page " << page << " damaged";
    EXPECT_EQ(opened->damaged->reason, *reason);
    EXPECT_TRUE(damage_read(opened->damaged->kept_as) == bytes);
    EXPECT_EQ(test::ok(opened->store->setting("kept")), std::nullopt);
  }
}

TEST(DamagedStore, ReasonsNameWhatWasFound) {
  TempDir dir;
  damage_write(dir.db(), "");
  EXPECT_EQ(damage_of(dir.db()), std::optional<std::string>("the file is empty (0 bytes)"));
  damage_write(dir.db(), std::string(8192, 'x'));
  EXPECT_EQ(damage_of(dir.db()), std::optional<std::string>("file is not a database"));
  fs::remove(dir.db());
  fill_store(dir.db());
  truncate_half(dir.db());
  const auto half = damage_of(dir.db());
  ASSERT_TRUE(half);
  EXPECT_NE(half->find("malformed"), std::string::npos) << *half;
}

TEST(DamagedStore, SoundStoresFirstStartsAndUnknownMigrationsAreNotDamage) {
  // No file: the first start creates one, and says nothing.
  {
    TempDir dir;
    auto opened = open_checked(dir.db(), false, kAt);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->damaged);
    EXPECT_TRUE(fs::exists(dir.db()));
    // Reopened, the store it made is sound.
    opened->store.reset();
    auto again = open_checked(dir.db(), false, kAt);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->damaged);
  }
  // A sound store keeps its contents.
  {
    TempDir dir;
    fill_store(dir.db());
    auto opened = open_checked(dir.db(), false, kAt);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->damaged);
    EXPECT_EQ(test::ok(opened->store->setting("kept")), std::optional<std::string>("yes"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3)
        << "daemon.db with its -wal and -shm, nothing moved aside";
  }
  // A newer build's store is still deleted and created again, not kept as damaged.
  {
    TempDir dir;
    fill_store(dir.db());
    RawDb(dir.db()).exec("INSERT INTO schema_migrations VALUES ('v6_from_the_future', 0)");
    testing::internal::CaptureStderr();
    auto opened = open_checked(dir.db(), false, kAt);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->damaged);
    EXPECT_EQ(test::ok(opened->store->setting("kept")), std::nullopt);
    EXPECT_FALSE(fs::exists(dir.path() / ("daemon.db.damaged-" + kStamp)));
  }
}

// A stop asked for at any point of the check ends it there: nothing is moved aside or opened, and
// the file keeps its bytes. The check asks at each step (each part read in order, every thousand
// steps of quick_check), so counting the asks stands in for a slow disk.
TEST(DamagedStore, AStopDuringTheCheckEndsItWithTheStoreAsItWas) {
  TempDir dir;
  const fs::path db = dir.db();
  fill_store(db);
  // The asks of a whole check of the file as it is, and the one after it.
  auto asks_of_a_whole_check = [&] {
    int asks = 0;
    (void)damage_of(db, false, [&] {
      ++asks;
      return false;
    });
    return asks + 1;
  };
  // Beyond the parts read: quick_check asks too.
  ASSERT_GT(asks_of_a_whole_check(), 4);

  for (const bool damaged : {false, true}) {
    const std::string bytes = damaged ? random_middle(db) : damage_read(db);
    const int asks = asks_of_a_whole_check();
    for (int stop_at = 1; stop_at <= asks; ++stop_at) {
      SCOPED_TRACE(::testing::Message() << (damaged ? "damaged" : "sound") << ", stop at ask " << stop_at);
      int asked = 0;
      const auto stopped = open_checked(db, false, kAt, [&] { return ++asked >= stop_at; });
      ASSERT_TRUE(stopped);
      EXPECT_TRUE(stopped->stopped);
      EXPECT_FALSE(stopped->store);
      EXPECT_FALSE(stopped->damaged);
      EXPECT_TRUE(damage_read(db) == bytes);
      EXPECT_FALSE(fs::exists(db.string() + ".damaged-" + kStamp));
    }
  }
  // Unasked, the damaged store is moved aside as ever.
  const auto whole = open_checked(db, false, kAt, [] { return false; });
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->store);
  EXPECT_TRUE(whole->damaged);
}

TEST(DamagedStore, MovingAsideNeverReplacesAnEarlierCopy) {
  TempDir dir;
  damage_write(dir.db(), "first");
  auto first = move_aside(dir.db(), kAt);
  ASSERT_TRUE(first);
  damage_write(dir.db(), "second");
  damage_write(dir.db().string() + "-journal", "journal");
  auto second = move_aside(dir.db(), kAt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->string(), first->string() + "-2");
  EXPECT_EQ(damage_read(*first), "first");
  EXPECT_EQ(damage_read(*second), "second");
  EXPECT_EQ(damage_read(second->string() + "-journal"), "journal");
  EXPECT_FALSE(fs::exists(dir.db()));

  // A directory that refuses the rename: the error names both paths, and the file stays.
  if (::geteuid() != 0) {
    damage_write(dir.db(), "third");
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto refused = move_aside(dir.db(), kAt);
    fs::permissions(dir.path(), fs::perms::owner_all);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), StorageError::Kind::Io);
    EXPECT_NE(refused.error().message().find("cannot move " + dir.db().string() + " aside to "),
              std::string::npos);
  }
}

}  // namespace
}  // namespace ondac::storage
