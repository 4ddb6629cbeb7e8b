// The database thread: order of operations, the closed-connection error, and release of the store
// from any thread.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "storage/migrations.hpp"
#include "storage/sqlite.hpp"
#include "support.hpp"

namespace ondac::storage {
namespace {

using test::open_store;
using test::TempDir;

TEST(Store, OperationsRunOneAtATimeInSubmissionOrder) {
  TempDir dir;
  auto store = open_store(dir.db());
  ASSERT_TRUE(store);
  // Replies are collected only after everything was queued: the last write must win, and every
  // closure must see the ones before it.
  std::vector<Reply<Done>> writes;
  std::vector<Reply<std::optional<std::string>>> reads;
  for (int i = 0; i < 200; ++i) {
    writes.push_back(store->set_setting("counter", std::to_string(i)));
    reads.push_back(store->setting("counter"));
  }
  for (auto& w : writes) test::ok(std::move(w));
  for (int i = 0; i < 200; ++i) EXPECT_EQ(test::ok(std::move(reads[i])), std::to_string(i));
}

TEST(Store, AfterCloseQueuedWorkFinishesAndLaterWorkGetsTheClosedError) {
  TempDir dir;
  auto store = open_store(dir.db());
  ASSERT_TRUE(store);
  auto queued = store->set_setting("k", "v");
  store->close();
  EXPECT_TRUE(Storage::wait(std::move(queued)));

  auto late = Storage::wait(store->setting("k"));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is_connection_closed());
  EXPECT_EQ(late.error().kind(), StorageError::Kind::Sqlite);
  EXPECT_EQ(late.error().message(), "sqlite error: connection closed: the database thread has ended");
  EXPECT_EQ(late.error().debug(), "Sqlite(ConnectionClosed)");

  // Operations with their own error type see it too.
  auto watch = Storage::wait(store->add_watch(WatchTarget::all(), 1, 2));
  ASSERT_FALSE(watch);
  ASSERT_EQ(watch.error().kind(), WatchError::Kind::Storage);
  EXPECT_TRUE(watch.error().storage()->is_connection_closed());
}

TEST(Store, ReleasingTheLastHolderFromAReplyOnTheDatabaseThreadDoesNotDeadlock) {
  TempDir dir;
  auto store = open_store(dir.db());
  ASSERT_TRUE(store);
  std::promise<bool> released;
  // Hold the reply back until the callback owns the only reference.
  auto gate = std::make_shared<std::promise<void>>();
  auto blocker = store->call<Done>([f = gate->get_future().share()](Connection&) {
    f.wait();
    return Result<Done, StorageError>(Done{});
  });
  store->setting("x").on_ready(
      [keep = store, &released](std::optional<Result<std::optional<std::string>, StorageError>>
                                    r) mutable {
        keep.reset();  // the last reference: the store is destroyed on its own thread
        released.set_value(r.has_value());
      });
  store.reset();
  gate->set_value();
  EXPECT_TRUE(Storage::wait(std::move(blocker)));
  EXPECT_TRUE(released.get_future().get());
}

TEST(Store, OpenInAMissingDirectorySaysWhichFile) {
  TempDir dir;
  const auto path = dir.path() / "missing" / "daemon.db";
  auto opened = Storage::open(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), StorageError::Kind::Sqlite);
  EXPECT_EQ(opened.error().message(),
            "sqlite error: cannot open " + path.string() + ": No such file or directory");
}

// Refusing links, neither the check for unknown migrations nor the open reads or writes the file
// a planted link points at; without the refusal (user mode) a link is followed as before.
TEST(Store, ALinkedDatabaseIsRefusedWhenLinksAreRefused) {
  TempDir dir;
  const auto victim = dir.path() / "victim.db";
  { auto store = open_store(victim); }
  const auto before = std::filesystem::file_size(victim);
  const auto link = dir.path() / "daemon.db";
  std::filesystem::create_symlink(victim, link);

  EXPECT_TRUE(migrations::recreate_if_unknown(link, true));
  auto refused = Storage::open(link, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "sqlite error: cannot open " + link.string() +
                ": the path goes through a symbolic link, which is refused here");
  EXPECT_EQ(std::filesystem::file_size(victim), before);
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  EXPECT_TRUE(Storage::open(link, false));
}

// A database path that holds no regular file is refused with an error naming it, before SQLite
// opens it: a character device such as /dev/null would take every write (and a journal would be
// left beside it) until a later read failed without saying which file; a FIFO would block the
// open forever.
TEST(Store, APathThatIsNoRegularFileIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<bool(const std::filesystem::path&)> make;  // false: cannot be made here
    const char* kind;
  };
  const Case cases[] = {
      {"character device",
       [](const std::filesystem::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       "a character device"},
      {"directory", [](const std::filesystem::path& p) { return std::filesystem::create_directory(p); },
       "a directory"},
      {"fifo", [](const std::filesystem::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, "a FIFO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.db();
    if (!c.make(path)) {
      EXPECT_NE(::geteuid(), 0u) << "cannot make the " << c.name;  // a device needs root
      continue;
    }
    for (const bool refuse_links : {false, true}) {
      EXPECT_TRUE(migrations::recreate_if_unknown(path, refuse_links));
      auto opened = Storage::open(path, refuse_links);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message(), "sqlite error: cannot open " + path.string() + ": it is " +
                                               c.kind + ", not a regular file");
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{path.filename().string()});
  }
}

TEST(Store, SqliteErrorsKeepTheirCodeAndText) {
  TempDir dir;
  auto store = open_store(dir.db());
  ASSERT_TRUE(store);
  auto r = Storage::wait(store->call<Done>([](Connection& c) {
    return lift(guarded<Done>([&] {
      c.exec("SELECT * FROM no_such_table");
      return Done{};
    }));
  }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sqlite_code(), SQLITE_ERROR);
  EXPECT_EQ(r.error().message(), "sqlite error: no such table: no_such_table");
}

}  // namespace
}  // namespace ondac::storage
