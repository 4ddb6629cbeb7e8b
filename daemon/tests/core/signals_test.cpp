#include "spine/signals.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "spine/guarded_task.hpp"

namespace ondac::daemon {
namespace {

// Runs the context until the token is cancelled. The bound only turns a lost signal into a
// failure instead of a hang; a delivered signal ends the loop at once.
void run_until_cancelled(asio::io_context& ctx, const sync::CancellationToken& token) {
  for (int i = 0; i < 1000 && !token.is_cancelled(); ++i) {
    if (ctx.stopped()) ctx.restart();
    ctx.run_one_for(std::chrono::milliseconds(100));
  }
}

TEST(ShutdownSignals, EachSignalIsNamedCancelsTheTokenAndStaysHandled) {
  for (const auto& [signal, name] :
       {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}}) {
    asio::io_context ctx;
    auto signals = shutdown_requested(ctx.get_executor());
    ASSERT_TRUE(signals.ok()) << signals.error();
    sync::CancellationToken token;
    asio::co_spawn(ctx, run_signal_task(*signals, token), asio::detached);
    ctx.poll();  // the task is waiting now

    ::testing::internal::CaptureStderr();
    std::raise(signal);
    run_until_cancelled(ctx, token);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(token.is_cancelled()) << name;
    EXPECT_NE(log.find("Received shutdown signal signal=" + std::string(name)), std::string::npos) << log;

    // The orderly stop goes on: a second signal must not end the process. Reaching the next line
    // is the test; the signal is absorbed by the handler that is still installed.
    std::raise(signal);
    ctx.poll();
    SUCCEED();
  }
}

TEST(GuardedTask, AFaultIsLoggedAndStopsTheDaemon) {
  asio::io_context ctx;
  sync::CancellationToken token;
  auto failing = []() -> asio::awaitable<void> {
    throw std::runtime_error("sampler table corrupt");
    co_return;
  };
  ::testing::internal::CaptureStderr();
  asio::co_spawn(ctx, run_guarded("monitor", failing(), token), asio::detached);
  ctx.run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_NE(log.find("ERROR ondacd: monitor task failed: sampler table corrupt"), std::string::npos) << log;
}

TEST(GuardedTask, ANormalEndLeavesTheTokenAlone) {
  asio::io_context ctx;
  sync::CancellationToken token;
  bool ran = false;
  auto fine = [&]() -> asio::awaitable<void> {
    ran = true;
    co_return;
  };
  asio::co_spawn(ctx, run_guarded("rpc", fine(), token), asio::detached);
  ctx.run();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(token.is_cancelled());
}

}  // namespace
}  // namespace ondac::daemon
