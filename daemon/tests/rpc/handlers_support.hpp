#pragma once
// Fixtures of the handler tests: a connection context over a daemon state the test fills, a real
// store in a temporary directory, a process provider whose answers the test sets, and a runner
// that sends one request line through the dispatcher and returns the reply.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "../core/temp_dir.hpp"
#include "lib/json_value.hpp"
#include "lib/jsonrpc.hpp"
#include "rpc/context.hpp"
#include "rpc/dispatcher.hpp"
#include "rpc/params.hpp"
#include "spine/state.hpp"
#include "storage/mod.hpp"
#include "traits.hpp"

namespace ondac::daemon::rpc::test {

// Answers only what the test sets; every other operation is not supported.
class FakeProvider final : public platform::ProcessProvider {
 public:
  using PlatformError = platform::PlatformError;
  template <class T>
  using R = platform::PlatformResult<T>;

  std::map<std::int32_t, R<std::uint32_t>> fd_counts;
  // Start times read by successive `process_rusage` calls of one pid; the last one repeats.
  std::map<std::int32_t, std::vector<R<std::uint64_t>>> start_times;
  std::map<std::int32_t, R<std::vector<ThreadSample>>> threads;
  std::function<void(std::int32_t)> on_fd_count;  // runs before each descriptor count
  std::map<std::int32_t, std::string> names;
  std::map<std::int32_t, CodeIdentity> identities;
  std::vector<std::int32_t> fd_count_calls;
  // Open files of each pid; the limit of every call is kept.
  std::map<std::int32_t, R<std::vector<OpenFile>>> files;
  std::vector<std::size_t> open_files_limits;
  RUsageInfo usage_base;  // every reading starts from it

  R<std::vector<std::int32_t>> list_pids() override { return none<std::vector<std::int32_t>>(); }
  R<std::string> process_name(std::int32_t pid) override {
    auto found = names.find(pid);
    if (found == names.end()) return none<std::string>();
    return found->second;
  }
  R<RUsageInfo> process_rusage(std::int32_t pid) override {
    auto found = start_times.find(pid);
    if (found == start_times.end() || found->second.empty()) {
      return Failure{PlatformError::process_not_found(pid)};
    }
    auto& queue = found->second;
    auto next = queue.front();
    if (queue.size() > 1) queue.erase(queue.begin());
    if (!next.ok()) return Failure{next.error()};
    RUsageInfo info = usage_base;
    info.start_abstime = next.value();
    return info;
  }
  R<std::map<std::int32_t, std::uint64_t>> gpu_time_by_pid() override {
    return none<std::map<std::int32_t, std::uint64_t>>();
  }
  R<std::map<std::int32_t, std::uint64_t>> net_bytes_by_pid() override {
    return none<std::map<std::int32_t, std::uint64_t>>();
  }
  void net_prefetch() override {}
  R<std::map<platform::PidAddress, platform::HostBytes>> net_host_bytes() override {
    return none<std::map<platform::PidAddress, platform::HostBytes>>();
  }
  void set_net_host_detail(bool) override {}
  R<platform::CpuTicks> host_cpu_ticks() override { return none<platform::CpuTicks>(); }
  R<std::vector<platform::CpuTicks>> host_core_ticks() override {
    return none<std::vector<platform::CpuTicks>>();
  }
  std::optional<std::uint64_t> now_abstime() override { return std::nullopt; }
  std::optional<std::set<std::int32_t>> existing_pids() override { return std::nullopt; }
  bool is_alive(std::int32_t) override { return false; }
  platform::NetHealth net_health() override { return platform::NetHealth::ok(); }
  R<std::vector<ThreadSample>> process_threads(std::int32_t pid) override {
    auto found = threads.find(pid);
    if (found == threads.end()) return Failure{PlatformError::process_not_found(pid)};
    return found->second;
  }
  R<CodeIdentity> code_identity(std::int32_t pid) override {
    auto found = identities.find(pid);
    if (found == identities.end()) return none<CodeIdentity>();
    return found->second;
  }
  R<std::vector<OpenFile>> open_files(std::int32_t pid, std::size_t limit) override {
    open_files_limits.push_back(limit);
    auto found = files.find(pid);
    if (found == files.end()) return none<std::vector<OpenFile>>();
    return found->second;
  }
  R<std::uint32_t> open_fd_count(std::int32_t pid) override {
    fd_count_calls.push_back(pid);
    if (on_fd_count) on_fd_count(pid);
    auto found = fd_counts.find(pid);
    if (found == fd_counts.end()) return Failure{PlatformError::process_not_found(pid)};
    return found->second;
  }

 private:
  template <class T>
  static R<T> none() {
    return Failure{PlatformError::not_supported()};
  }
};

inline ScoredProcess make_process(std::int32_t pid, std::string name, Level level = Level::Normal,
                                  std::uint8_t score = 0, std::int32_t ppid = 1) {
  ScoredProcess p;
  p.sample.pid = pid;
  p.sample.ppid = ppid;
  p.sample.name = std::move(name);
  p.sample.command = "/usr/bin/" + p.sample.name;
  p.sample.start_time = 1000 + static_cast<std::uint64_t>(pid);
  p.severity.level = level;
  p.score.total = score;
  return p;
}

// A connection of the given caller kind over a fresh state and a fresh store.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::Storage::open(dir_.path() / "daemon.db");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    auto services = std::make_shared<Services>();
    services->provider = provider_;
    services->state = share_state(DaemonState{});
    services->storage = std::move(opened).value();
    services->daemon_pid = 4242;
    services->epoch_clock = [this] { return epoch_; };
    configure(*services);
    state_ = services->state;
    services_ = services;
    connect(CallerKind::App);
  }

  // Lets a test add to the services before they are shared.
  virtual void configure(Services&) {}

  // Replaces the connection with a new one of `kind`.
  void connect(CallerKind kind) {
    Caller caller;
    caller.uid = 501;
    caller.kind = kind;
    if (kind == CallerKind::Other) caller.why_other = "not an installed program";
    auto [sender, receiver] = diagnose_channel();
    context_.reset();
    context_ = std::make_unique<ConnectionContext>(services_, caller, std::move(sender));
    events_ = std::make_unique<DiagnoseReceiver>(std::move(receiver));
  }

  DaemonState& state() { return state_->state; }

  JsonRpcResponse call(const std::string& line) {
    asio::io_context io;
    auto future = asio::co_spawn(io, handle_line(*context_, line), asio::use_future);
    io.run();
    return future.get();
  }

  // The reply as a JSON value, parsed back from the line the connection would write.
  Json reply(const std::string& line) { return Json::parse(write_response(call(line))); }

  // The result of a reply that must succeed.
  Json result(const std::string& line) {
    Json r = reply(line);
    EXPECT_TRUE(r.contains("result")) << r.dump();
    return r.contains("result") ? r["result"] : Json();
  }

  // The error of a reply that must fail.
  Json error(const std::string& line) {
    Json r = reply(line);
    EXPECT_TRUE(r.contains("error")) << r.dump();
    return r.contains("error") ? r["error"] : Json();
  }

  static std::string request(std::string_view method, const std::string& params = "{}",
                             int id = 1) {
    return "{\"jsonrpc\":\"2.0\",\"method\":\"" + std::string(method) + "\",\"params\":" + params +
           ",\"id\":" + std::to_string(id) + "}";
  }

  // The wall clock of the history and watch requests, in epoch seconds; a test may move it.
  std::uint64_t epoch_ = 1'699'999'200;  // a multiple of every history bucket
  testing::TempDir dir_;
  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  std::shared_ptr<SharedState> state_;
  std::shared_ptr<const Services> services_;
  std::unique_ptr<ConnectionContext> context_;
  std::unique_ptr<DiagnoseReceiver> events_;
};

}  // namespace ondac::daemon::rpc::test
