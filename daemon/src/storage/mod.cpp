#include "storage/mod.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/log.hpp"
#include "storage/migrations.hpp"
#include "storage/sqlite.hpp"

namespace ondac::storage {

// ---- StorageError ---------------------------------------------------------------------------

StorageError StorageError::sqlite(SqliteError error) {
  return StorageError(Kind::Sqlite, false, error.code, std::move(error.message));
}

StorageError StorageError::connection_closed() {
  return StorageError(Kind::Sqlite, true, 0, "connection closed: the database thread has ended");
}

StorageError StorageError::database(SqliteError error) {
  return StorageError(Kind::Database, false, error.code, std::move(error.message));
}

StorageError StorageError::io(std::string what) {
  return StorageError(Kind::Io, false, 0, std::move(what));
}

std::string StorageError::message() const {
  switch (kind_) {
    case Kind::Sqlite:
      return "sqlite error: " + detail_;
    case Kind::Database:
      return "database error: " + detail_;
    case Kind::Io:
      return "io error: " + detail_;
  }
  return detail_;
}

std::string StorageError::debug() const {
  switch (kind_) {
    case Kind::Sqlite:
      return closed_ ? "Sqlite(ConnectionClosed)"
                     : fmt::format("Sqlite(SqliteFailure {{ code: {}, message: {:?} }})", code_,
                                   detail_);
    case Kind::Database:
      return fmt::format("Database(SqliteFailure {{ code: {}, message: {:?} }})", code_, detail_);
    case Kind::Io:
      return fmt::format("Io({:?})", detail_);
  }
  return detail_;
}

// ---- the database thread ----------------------------------------------------------------------

namespace detail {

// The queue between the callers and the database thread. Shared by both, so that a `Storage`
// released on the database thread itself (by a reply callback) leaves the thread a queue to
// finish.
struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::unique_ptr<Task>> tasks;
  bool closed = false;

  void push(std::unique_ptr<Task> task) {
    {
      std::lock_guard lock(mutex);
      // A closed queue drops the task: its reply sender closes, and the caller sees the
      // closed-connection error.
      if (closed) return;
      tasks.push_back(std::move(task));
    }
    ready.notify_one();
  }

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    ready.notify_all();
  }

  // Runs tasks in submission order until the queue is closed and empty.
  void run(Connection& connection) {
    for (;;) {
      std::unique_ptr<Task> task;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return closed || !tasks.empty(); });
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      try {
        task->run(connection);
      } catch (const std::exception& e) {
        // The task's reply closes with it; its caller gets the closed-connection error.
        log::error("ondacd::storage", "Database operation failed unexpectedly",
                   {{"error", e.what()}});
      } catch (...) {
        log::error("ondacd::storage", "Database operation failed unexpectedly");
      }
    }
  }
};

}  // namespace detail

namespace {

// The open sequence. The order matters: auto-vacuum only takes effect before the first table
// exists, and WAL is switched on once the schema is in place.
Result<Done, SqliteError> open_sequence(Connection& c) {
  if (auto r = guarded<Done>([&] {
        c.exec("PRAGMA auto_vacuum = INCREMENTAL");
        return Done{};
      });
      !r) {
    return r;
  }
  if (auto r = migrations::apply(c); !r) return r;
  return guarded<Done>([&] {
    c.exec("PRAGMA journal_mode = WAL");
    c.exec("PRAGMA synchronous = NORMAL");
    c.exec("PRAGMA cache_size = -2000");
    return Done{};
  });
}

const char* kind_of_file(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return "a directory";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    default: return "not a file";
  }
}

// SQLite takes whatever it can open: a character device such as /dev/null swallows every write,
// with a journal left beside it, until a read fails without naming the file; a FIFO blocks the
// first read for ever. A link that leads nowhere is left for SQLite to report (or to refuse).
Result<Done, StorageError> require_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return Done{};
  return Failure{StorageError::sqlite(
      {SQLITE_CANTOPEN, fmt::format("cannot open {}: it is {}, not a regular file", path.string(),
                                    kind_of_file(st.st_mode))})};
}

// Creates a missing database file with mode 0600 before SQLite opens it: SQLite gives its "-wal"
// and "-shm" files the mode of the database file, so the history never becomes readable by
// others through a permissive umask.
Result<Done, StorageError> create_private(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return Done{};
  }
  const int err = errno;
  if (err == EEXIST) return require_regular_file(path);
  return Failure{StorageError::sqlite(
      {SQLITE_CANTOPEN, fmt::format("cannot open {}: {}", path.string(), std::strerror(err))})};
}

struct BurstWriter final : detail::Task {
  explicit BurstWriter(std::shared_ptr<actions::RefusalBursts> b) : bursts(std::move(b)) {}
  void run(Connection& connection) override {
    if (auto written = actions::write_bursts(connection, *bursts); !written) {
      log::warn("ondacd::storage", fmt::format("Action log write failed: {}", written.error().message));
    }
  }
  std::shared_ptr<actions::RefusalBursts> bursts;
};

}  // namespace

Storage::Storage(std::filesystem::path path)
    : path_(std::move(path)),
      queue_(std::make_shared<detail::Queue>()),
      row_size_(std::make_shared<watches::RowSizeCache>()),
      bursts_(std::make_shared<actions::RefusalBursts>()) {}

Result<std::shared_ptr<Storage>, StorageError> Storage::open(const std::filesystem::path& path,
                                                              bool refuse_links) {
  if (auto created = create_private(path); !created) return Failure{std::move(created).error()};

  std::shared_ptr<Storage> storage(new Storage(path));
  auto [opened_tx, opened_rx] = sync::oneshot<Result<Done, StorageError>>();
  storage->thread_ = std::thread(
      [queue = storage->queue_, file = path.string(), opened = std::move(opened_tx), refuse_links]() mutable {
        auto connection = Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                     SQLITE_OPEN_NOMUTEX |
                                                     (refuse_links ? SQLITE_OPEN_NOFOLLOW : 0));
        if (!connection) {
          opened.send(Failure{StorageError::sqlite(std::move(connection).error())});
          return;
        }
        if (auto sequence = open_sequence(**connection); !sequence) {
          opened.send(Failure{StorageError::sqlite(std::move(sequence).error())});
          return;
        }
        opened.send(Done{});
        queue->run(**connection);
      });

  auto opened = settle<Done, StorageError>(std::move(opened_rx).wait());
  if (!opened) return Failure{std::move(opened).error()};  // the destructor joins the thread
  return storage;
}

Storage::~Storage() {
  close();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Released by a reply callback on the database thread: the thread finishes the queue (which
    // it shares) and ends by itself.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void Storage::close() {
  // Queued last, so that the refusals counted by then are in the log (once: a closed queue drops
  // what comes after).
  submit(std::make_unique<BurstWriter>(bursts_));
  queue_->close();
}

void Storage::submit(std::unique_ptr<detail::Task> task) { queue_->push(std::move(task)); }

}  // namespace ondac::storage
