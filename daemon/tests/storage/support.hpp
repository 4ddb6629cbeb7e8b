#pragma once
// Helpers of the store's tests: a temporary directory per test, and a plain SQLite connection of
// the test's own for arranging and inspecting a database behind the store's back.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/mod.hpp"

namespace ondac::storage::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ondac-storage-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path db() const { return path_ / "daemon.db"; }

 private:
  std::filesystem::path path_;
};

// A direct connection for arranging and checking; every failure fails the test.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs `sql`; returns SQLite's message on failure, none on success.
  std::optional<std::string> try_exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return std::nullopt;
    std::string out = error ? error : "?";
    sqlite3_free(error);
    return out;
  }
  void exec(const std::string& sql) {
    if (auto e = try_exec(sql)) ADD_FAILURE() << sql << ": " << *e;
  }
  // Every row of `sql`, columns joined with '|', NULL written as "NULL".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i) row += '|';
        const auto* text = sqlite3_column_text(stmt, i);
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
  }
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? "(no row)" : r.front();
  }

 private:
  sqlite3* db_ = nullptr;
};

inline std::shared_ptr<Storage> open_store(const std::filesystem::path& path) {
  auto opened = Storage::open(path);
  if (!opened) {
    ADD_FAILURE() << "open failed: " << opened.error().message();
    return nullptr;
  }
  return std::move(opened).value();
}

// A test with a fresh store in its own temporary directory.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_store(dir_.db());
    ASSERT_TRUE(store_);
  }
  TempDir dir_;
  std::shared_ptr<Storage> store_;
};

// Waits for a reply that must succeed.
template <class T, class E>
T ok(Reply<T, E>&& reply) {
  auto r = Storage::wait(std::move(reply));
  if (!r) {
    ADD_FAILURE() << "operation failed: " << r.error().message();
    throw std::runtime_error("operation failed");
  }
  return std::move(r).value();
}

}  // namespace ondac::storage::test
