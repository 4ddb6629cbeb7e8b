#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>

#include "sync/await_reply.hpp"
#include "sync/broadcast.hpp"
#include "sync/cancellation.hpp"
#include "sync/rwlock.hpp"

namespace ondac::sync {
namespace {

using namespace asio::experimental::awaitable_operators;

// Runs the tasks to completion on one loop thread, as the daemon does.
void run(asio::io_context& io) {
  io.run();
  io.restart();
}

TEST(CancellationTokenTest, CancelWakesWaitersAndChildren) {
  asio::io_context io;
  CancellationToken root;
  CancellationToken child = root.child();
  CancellationToken grandchild = child.child();
  std::vector<std::string> woke;
  for (auto* t : {&root, &child, &grandchild}) {
    asio::co_spawn(io, [t, &woke]() -> asio::awaitable<void> {
      co_await t->cancelled();
      woke.push_back(t->is_cancelled() ? "cancelled" : "spurious");
    }, asio::detached);
  }
  asio::co_spawn(io, [root]() -> asio::awaitable<void> {
    root.cancel();
    co_return;
  }, asio::detached);
  run(io);
  EXPECT_EQ(woke, (std::vector<std::string>{"cancelled", "cancelled", "cancelled"}));
  // A token born of a cancelled parent starts cancelled.
  EXPECT_TRUE(root.child().is_cancelled());
}

TEST(CancellationTokenTest, ChildAloneLeavesParentRunning) {
  CancellationToken root;
  CancellationToken child = root.child();
  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());
  CancellationToken copy = root;  // clones share the flag
  copy.cancel();
  EXPECT_TRUE(root.is_cancelled());
}

TEST(CancellationTokenTest, LosingARaceLeavesNothingBehind) {
  asio::io_context io;
  CancellationToken token;
  BroadcastSender<int> tx(4);
  auto rx = std::make_shared<BroadcastReceiver<int>>(tx.subscribe());
  int got = -1;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto r = co_await (token.cancelled() || rx->recv());
    got = static_cast<int>(r.index());
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    tx.send(5);
    co_return;
  }, asio::detached);
  run(io);  // returns only if the cancelled wait finished too
  EXPECT_EQ(got, 1);
  EXPECT_FALSE(token.is_cancelled());
}

TEST(BroadcastTest, ReceiversSeeValuesSentAfterSubscribing) {
  asio::io_context io;
  BroadcastSender<int> tx(64);
  EXPECT_EQ(tx.send(1), 0u);  // nobody listens: dropped
  EXPECT_EQ(tx.receiver_count(), 0u);
  auto rx = tx.subscribe();
  {
    auto second = tx.subscribe();
    EXPECT_EQ(tx.receiver_count(), 2u);
  }
  EXPECT_EQ(tx.receiver_count(), 1u);
  EXPECT_EQ(tx.send(2), 1u);
  EXPECT_EQ(tx.send(3), 1u);
  std::vector<int> seen;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (;;) {
      auto r = co_await rx.recv();
      if (std::holds_alternative<Closed>(r)) break;
      seen.push_back(std::get<int>(r));
    }
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    tx.send(4);
    { auto gone = std::move(tx); }  // the last sender closes the channel
    co_return;
  }, asio::detached);
  run(io);
  EXPECT_EQ(seen, (std::vector<int>{2, 3, 4}));
}

TEST(BroadcastTest, LaggingReceiverLosesTheOldestAndIsTold) {
  BroadcastSender<int> tx(64);
  auto slow = tx.subscribe();
  for (int i = 0; i < 70; ++i) tx.send(i);
  auto first = slow.try_recv();
  ASSERT_TRUE(first && std::holds_alternative<Lagged>(*first));
  EXPECT_EQ(std::get<Lagged>(*first).skipped, 6u);
  for (int expected = 6; expected < 70; ++expected) {
    auto r = slow.try_recv();
    ASSERT_TRUE(r && std::holds_alternative<int>(*r));
    EXPECT_EQ(std::get<int>(*r), expected);
  }
  EXPECT_FALSE(slow.try_recv().has_value());
  // A new subscriber starts at the end, not at buffered values.
  auto late = tx.subscribe();
  EXPECT_FALSE(late.try_recv().has_value());
}

// Values are let go once every receiver that can see them has taken them or gone; a receiver
// that falls behind a fast one still loses exactly the oldest and is told how many.
TEST(BroadcastTest, TakenValuesAreReleasedAndLagStaysExact) {
  BroadcastSender<std::shared_ptr<int>> tx(64);
  auto fast = tx.subscribe();
  auto slow = tx.subscribe();
  auto value = std::make_shared<int>(1);
  std::weak_ptr<int> watched = value;
  tx.send(std::move(value));
  auto taken = fast.try_recv();
  ASSERT_TRUE(taken && std::holds_alternative<std::shared_ptr<int>>(*taken));
  taken.reset();
  EXPECT_FALSE(watched.expired());  // the slow receiver has yet to take it
  auto late = slow.try_recv();
  ASSERT_TRUE(late && std::holds_alternative<std::shared_ptr<int>>(*late));
  EXPECT_EQ(*std::get<std::shared_ptr<int>>(*late), 1);
  late.reset();
  EXPECT_TRUE(watched.expired());  // taken by everyone: the channel holds nothing

  // A receiver that goes away without reading lets go of what it had not taken.
  auto keep = std::make_shared<int>(2);
  watched = keep;
  tx.send(std::move(keep));
  { auto gone = std::move(slow); }
  EXPECT_FALSE(watched.expired());
  ASSERT_TRUE(fast.try_recv().has_value());
  EXPECT_TRUE(watched.expired());

  // Lag is counted as before although the fast receiver keeps the channel drained.
  auto lagging = tx.subscribe();
  for (int i = 0; i < 70; ++i) {
    tx.send(std::make_shared<int>(i));
    auto r = fast.try_recv();
    ASSERT_TRUE(r && std::holds_alternative<std::shared_ptr<int>>(*r));
    EXPECT_EQ(*std::get<std::shared_ptr<int>>(*r), i);
  }
  auto first = lagging.try_recv();
  ASSERT_TRUE(first && std::holds_alternative<Lagged>(*first));
  EXPECT_EQ(std::get<Lagged>(*first).skipped, 6u);
  for (int expected = 6; expected < 70; ++expected) {
    auto r = lagging.try_recv();
    ASSERT_TRUE(r && std::holds_alternative<std::shared_ptr<int>>(*r));
    EXPECT_EQ(*std::get<std::shared_ptr<int>>(*r), expected);
  }
  EXPECT_FALSE(lagging.try_recv().has_value());
  EXPECT_FALSE(fast.try_recv().has_value());
}

TEST(RwLockTest, ReadersShareWritersExcludeAndAWaitingWriterIsNotStarved) {
  asio::io_context io;
  RwLock lock;
  std::vector<std::string> order;
  BroadcastSender<int> gate(4);
  auto gate_rx = std::make_shared<BroadcastReceiver<int>>(gate.subscribe());

  // Reader 1 holds the lock until the gate opens.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto g = co_await lock.read();
    order.push_back("r1 in");
    (void)co_await gate_rx->recv();
    order.push_back("r1 out");
  }, asio::detached);
  // A writer queues behind reader 1; reader 2 arrives after the writer and must wait for it.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto g = co_await lock.write();
    order.push_back("w in");
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto g = co_await lock.read();
    order.push_back("r2 in");
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    gate.send(1);
    co_return;
  }, asio::detached);
  run(io);
  EXPECT_EQ(order, (std::vector<std::string>{"r1 in", "r1 out", "w in", "r2 in"}));
}

TEST(AwaitReplyTest, ReplyFromAnotherThreadKeepsTheLoopAlive) {
  asio::io_context io;
  std::optional<std::string> got;
  bool closed_seen = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto [tx, rx] = oneshot<std::string>();
    std::thread worker([tx = std::move(tx)]() mutable { tx.send("from the worker"); });
    got = co_await await_reply(std::move(rx));
    worker.join();

    auto [tx2, rx2] = oneshot<std::string>();
    std::thread dropper([tx2 = std::move(tx2)]() mutable { auto gone = std::move(tx2); });
    closed_seen = !(co_await await_reply(std::move(rx2))).has_value();
    dropper.join();
  }, asio::detached);
  run(io);  // would return early, without the reply, if nothing kept the loop alive
  EXPECT_EQ(got, "from the worker");
  EXPECT_TRUE(closed_seen);
}

}  // namespace
}  // namespace ondac::sync
