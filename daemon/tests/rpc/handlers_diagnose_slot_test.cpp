// The diagnose slot and the bounded event channel between a connection's runs and its loop.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "rpc/diagnose_slot.hpp"

namespace ondac::daemon::rpc::test {
namespace {

// The sequence number is the label by which the tests tell events apart. The run is always 1,
// since nothing here compares runs.
diagnose::DiagnoseEvent slot_ping(std::uint16_t seq) {
  diagnose::PingEvent p;
  p.run = 1;
  p.seq = seq;
  return p;
}

// An empty optional becomes 0xFFFF. The highest number sent here is 100, so that value can only
// mean that nothing was received.
std::uint16_t slot_seq(const std::optional<diagnose::DiagnoseEvent>& e) {
  return e ? std::get<diagnose::PingEvent>(*e).seq : 0xFFFF;
}

TEST(DiagnoseChannel, HoldsSixtyFourEventsInOrder) {
  auto [tx, rx] = diagnose_channel();
  for (std::uint16_t i = 0; i < 64; ++i) ASSERT_TRUE(tx.try_send(slot_ping(i))) << i;
  EXPECT_FALSE(tx.try_send(slot_ping(64)));  // full
  EXPECT_EQ(slot_seq(rx.try_recv()), 0);
  EXPECT_TRUE(tx.try_send(slot_ping(64)));  // room again
  // Event 0 has been taken and 64 went in behind the rest, so 1 to 64 must come out in that order.
  for (std::uint16_t i = 1; i <= 64; ++i) EXPECT_EQ(slot_seq(rx.try_recv()), i);
  EXPECT_FALSE(rx.try_recv());
}

TEST(DiagnoseChannel, FullChannelMakesTheSenderWaitForTheReader) {
  auto [tx, rx] = diagnose_channel();
  asio::io_context io;
  std::vector<bool> sent;
  auto sender = tx;  // a run's clone
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (std::uint16_t i = 0; i < 70; ++i) sent.push_back(co_await sender.send(slot_ping(i)));
      },
      asio::detached);
  // poll returns as soon as no handler is ready, so the suspended sender cannot hang the test.
  io.poll();
  // 64 went in; the 65th waits for room.
  EXPECT_EQ(sent.size(), 64u);
  std::vector<std::uint16_t> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 70; ++i) got.push_back(slot_seq(co_await rx.recv()));
      },
      asio::detached);
  // A poll that runs out of work leaves the context stopped, and restart clears that so the next
  // poll runs handlers again.
  io.restart();
  io.poll();
  ASSERT_EQ(sent.size(), 70u);
  for (bool ok : sent) EXPECT_TRUE(ok);
  // This must stop the test on a mismatch, because the loop below indexes got up to 69.
  ASSERT_EQ(got.size(), 70u);
  for (std::uint16_t i = 0; i < 70; ++i) EXPECT_EQ(got[i], i);
}

TEST(DiagnoseChannel, ClosedConnectionReleasesAWaitingSender) {
  auto channel = diagnose_channel();
  auto tx = channel.first;
  // The optional lets the test destroy the receiver while the sender is still suspended.
  auto rx = std::make_optional(std::move(channel.second));
  for (std::uint16_t i = 0; i < 64; ++i) ASSERT_TRUE(tx.try_send(slot_ping(i)));
  asio::io_context io;
  std::optional<bool> outcome;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { outcome = co_await tx.send(slot_ping(99)); },
      asio::detached);
  io.poll();
  EXPECT_FALSE(outcome);  // still waiting
  rx.reset();             // the connection ends
  io.restart();
  io.poll();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  EXPECT_FALSE(tx.try_send(slot_ping(100)));
}

TEST(DiagnoseChannel, ReceiverDrainsThenSeesTheEndOnceEverySenderIsGone) {
  auto channel = diagnose_channel();
  auto rx = std::move(channel.second);
  {
    // Both senders live only in this block. Moving the first out of the pair, not copying it,
    // leaves no third sender behind to keep the channel open.
    auto tx = std::move(channel.first);
    auto clone = tx;
    ASSERT_TRUE(clone.try_send(slot_ping(1)));
    EXPECT_FALSE(rx.closed());
  }
  // Event 1 is still unread here, so closed tells that the senders are gone and not that the queue
  // is empty.
  EXPECT_TRUE(rx.closed());
  asio::io_context io;
  std::vector<std::uint16_t> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        got.push_back(slot_seq(co_await rx.recv()));
        got.push_back(slot_seq(co_await rx.recv()));
      },
      asio::detached);
  // run can return because both receives finish: the first gives 1, the second an empty optional,
  // read as 0xFFFF.
  io.run();
  EXPECT_EQ(got, (std::vector<std::uint16_t>{1, 0xFFFF}));
}

TEST(DiagnoseSlotHolder, StopCancelsTheRunOnceAndTheSlotStopsItsRunWhenDropped) {
  auto [tx, rx] = diagnose_channel();
  sync::CancellationToken shutdown;
  sync::CancellationToken first = shutdown.child();
  sync::CancellationToken second = shutdown.child();
  {
    // The inner block ends the slot's life while both tokens are still there to be checked.
    DiagnoseSlot slot(tx);
    EXPECT_FALSE(slot.stop());
    slot.arm(first);
    EXPECT_TRUE(slot.stop());
    EXPECT_TRUE(first.is_cancelled());
    EXPECT_FALSE(shutdown.is_cancelled());
    // The first stop let go of the run, so a second one finds nothing to cancel and returns false.
    EXPECT_FALSE(slot.stop());
    slot.arm(second);
  }
  EXPECT_TRUE(second.is_cancelled());
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
