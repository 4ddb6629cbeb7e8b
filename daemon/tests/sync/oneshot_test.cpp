/*
 * Checks how a one-shot channel finishes: a value sent on another thread reaches the waiter, a
 * sender destroyed unsent yields nullopt, and a callback runs a single time whether it is
 * registered before or after the send.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "sync/oneshot.hpp"

namespace ondac::sync {
namespace {

TEST(OneShot, ValueCrossesThreads) {
  auto [tx, rx] = oneshot<std::string>();
  std::thread worker([tx = std::move(tx)]() mutable { tx.send("done"); });
  // The wait comes before the join, so the value may not have been sent yet when it starts.
  EXPECT_EQ(std::move(rx).wait(), "done");
  worker.join();
}

TEST(OneShot, DroppedSenderClosesTheChannel) {
  auto [tx, rx] = oneshot<int>();
  { auto gone = std::move(tx); }
  EXPECT_EQ(std::move(rx).wait(), std::nullopt);
}

TEST(OneShot, CallbackRunsOnceWhetherRegisteredBeforeOrAfterTheSend) {
  int calls = 0;
  std::optional<int> seen;
  {
    auto [tx, rx] = oneshot<int>();
    std::move(rx).on_ready([&](std::optional<int> v) { ++calls; seen = v; });
    tx.send(7);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, 7);
  {
    auto [tx, rx] = oneshot<int>();
    tx.send(8);
    std::move(rx).on_ready([&](std::optional<int> v) { ++calls; seen = v; });
  }
  // calls carries over from block to block, so each must add exactly one.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(seen, 8);
  {
    auto [tx, rx] = oneshot<int>();
    std::move(rx).on_ready([&](std::optional<int> v) { ++calls; seen = v; });
  }  // the sender is dropped here, unsent
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(seen, std::nullopt);
}

}  // namespace
}  // namespace ondac::sync
