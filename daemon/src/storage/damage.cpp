#include "storage/damage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/log.hpp"
#include "storage/migrations.hpp"
#include "storage/mod.hpp"
#include "storage/sqlite.hpp"

namespace ondac::storage {
namespace {

constexpr std::string_view kDamageTarget = "ondacd::storage";
// The companions that belong to the database file's contents.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};
// At most this much of quick_check's report goes into the reason (it lists every bad page).
constexpr std::size_t kReasonLimit = 300;

bool is_damage_code(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// One line of text for a log line and the status reply.
std::string one_line(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      out += "; ";
    } else {
      out += byte < 0x20 || byte == 0x7f ? ' ' : c;
    }
  }
  if (out.size() > kReasonLimit) {
    out.resize(kReasonLimit);
    // Never end inside a UTF-8 sequence.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    out += "...";
  }
  return out;
}

std::string utc_stamp(std::uint64_t at) {
  const auto t = static_cast<std::time_t>(at);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return std::string(buf, n);
}

// Reads the file once from start to end, so that the check finds its pages in the page cache:
// quick_check visits them tree by tree, in an order that on a cold cache costs a seek each (a
// 345 MiB store: 4 to 6 s checked cold, against 0.4 s read in order and 0.8 s checked after).
// Errors are the check's to meet and report.
void read_in_order(const std::filesystem::path& path, bool refuse_links, const StopAsked& stop) {
  // Non-blocking: a FIFO put at the path since it was found a regular file must not hold the start.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (refuse_links ? O_NOFOLLOW : 0));
  if (fd < 0) return;
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> buffer(1u << 20);
  off_t at = 0;
  for (;;) {
    if (stop && stop()) break;
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
  }
  ::close(fd);
}

bool exists_no_follow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// SQLite's progress callback: a non-zero answer interrupts the statement.
int stop_progress(void* stop) { return (*static_cast<const StopAsked*>(stop))() ? 1 : 0; }

}  // namespace

void CheckStop::ask() {
  std::lock_guard lock(mutex_);
  asked_ = true;
  if (db_ != nullptr) sqlite3_interrupt(db_);
}

bool CheckStop::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

void CheckStop::running(sqlite3* db) {
  std::lock_guard lock(mutex_);
  db_ = db;
  if (db_ != nullptr && asked_) sqlite3_interrupt(db_);
}

std::optional<std::string> damage_of(const std::filesystem::path& path, bool refuse_links, const StopAsked& stop,
                                     CheckStop* interrupt) {
  struct stat st {};
  const int rc = refuse_links ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
  if (rc != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size == 0) return std::string("the file is empty (0 bytes)");
  read_in_order(path, refuse_links, stop);
  if (stop && stop()) return std::nullopt;

  auto opened = Connection::open(path.string(),
                                 SQLITE_OPEN_READWRITE | (refuse_links ? SQLITE_OPEN_NOFOLLOW : 0));
  if (!opened) return std::nullopt;
  Connection& c = **opened;
  // A damaged file keeps its bytes: closing this connection must not copy the log into it.
  sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (stop) sqlite3_progress_handler(c.handle(), 1000, stop_progress, const_cast<StopAsked*>(&stop));
  // Given back before the connection closes, so that `ask` never reaches a closed one.
  struct Running {
    CheckStop* interrupt;
    ~Running() {
      if (interrupt) interrupt->running(nullptr);
    }
  } running{interrupt};
  if (interrupt) interrupt->running(c.handle());
  sqlite3_stmt* raw = nullptr;
  int code = sqlite3_prepare_v2(c.handle(), "PRAGMA quick_check", -1, &raw, nullptr);
  Statement q(raw, true);
  std::string report;
  if (code == SQLITE_OK) {
    while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
      std::string_view row = text ? text : "";
      if (row == "ok") continue;
      // The check of a database's pages comes as one row: its header, a newline, then every
      // problem found. Only the header is dropped: one damaged page is often the whole report.
      if (row.starts_with("*** in database")) {
        const auto end = row.find('\n');
        if (end == std::string_view::npos) continue;
        row.remove_prefix(end + 1);
        if (row.empty()) continue;
      }
      if (!report.empty()) report += '\n';
      report += row;
      if (report.size() > kReasonLimit) break;
    }
    // What the check reported stands even when a later step of it failed on the same damage.
    if (!report.empty()) return one_line("quick_check: " + report);
    if (code == SQLITE_DONE || code == SQLITE_ROW) return std::nullopt;
  }
  if (!is_damage_code(code)) return std::nullopt;  // busy, I/O, out of memory: not a verdict
  return one_line(sqlite3_errmsg(c.handle()));
}

Result<std::filesystem::path, StorageError> move_aside(const std::filesystem::path& path,
                                                       std::uint64_t at) {
  const std::string base = path.string() + ".damaged-" + utc_stamp(at);
  std::string kept = base;
  for (int n = 2; exists_no_follow(kept) ||
                  std::any_of(std::begin(kCompanions), std::end(kCompanions),
                              [&](const char* s) { return exists_no_follow(kept + s); });
       ++n) {
    kept = base + "-" + std::to_string(n);
  }
  const auto move = [](const std::string& from, const std::string& to) -> Result<bool, StorageError> {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    const int err = errno;
    if (err == ENOENT) return false;
    return Failure{StorageError::io(
        fmt::format("cannot move {} aside to {}: {}", from, to, std::strerror(err)))};
  };
  auto moved = move(path.string(), kept);
  if (!moved) return Failure{std::move(moved).error()};
  // The companions follow the file: left behind, a log would be read into the new database.
  for (const char* suffix : kCompanions) {
    if (auto r = move(path.string() + suffix, kept + suffix); !r) return Failure{std::move(r).error()};
  }
  return std::filesystem::path(kept);
}

Result<CheckedStore, StorageError> open_checked(const std::filesystem::path& path,
                                                bool refuse_links, std::uint64_t now,
                                                const StopAsked& stop, CheckStop* interrupt) {
  CheckedStore out;
  const auto set_aside = [&](std::string reason) -> Result<std::monostate, StorageError> {
    auto kept = move_aside(path, now);
    if (!kept) return Failure{std::move(kept).error()};
    log::error(kDamageTarget,
               fmt::format("The store {} is damaged ({}): moved it aside to {} and started a new "
                           "store; nothing was deleted",
                           path.string(), reason, kept->string()));
    out.damaged = DamagedStore{std::move(reason), std::move(*kept), now};
    return std::monostate{};
  };

  auto reason = damage_of(path, refuse_links, stop, interrupt);
  // A check ended early has no verdict: nothing is moved aside or opened.
  if (stop && stop()) {
    out.stopped = true;
    return out;
  }
  if (reason) {
    if (auto r = set_aside(std::move(*reason)); !r) return Failure{std::move(r).error()};
  }
  if (auto checked = migrations::recreate_if_unknown(path, refuse_links); !checked) {
    return Failure{std::move(checked).error()};
  }
  auto opened = Storage::open(path, refuse_links);
  if (!opened && !out.damaged && is_damage_code(opened.error().sqlite_code())) {
    if (auto r = set_aside(one_line(opened.error().detail())); !r) return Failure{std::move(r).error()};
    opened = Storage::open(path, refuse_links);
  }
  if (!opened) return Failure{std::move(opened).error()};
  out.store = std::move(*opened);
  return out;
}

}  // namespace ondac::storage
