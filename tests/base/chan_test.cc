/*
 * Exercises a channel that passes values between threads, with or without a buffer. Send reports
 * by bool whether the value was accepted and Recv returns an optional, so false and nullopt stand
 * for a closed channel as well as for an ended context. The cases go from one thread through
 * blocked senders and receivers to races. Sleeps only give another thread time to block, and
 * threads are joined before their final results are read.
 */
#include "base/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace krel::base {
namespace {

using namespace std::chrono_literals;

TEST(ChanTest, UnbufferedSendWaitsForReceiver) {
  Chan<int> ch;  // capacity 0
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(7));
    sent = true;
  });
  // If the sender is slow to start, the check below still passes, so a loaded machine causes no
  // false failure.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent.load());  // nobody has taken it yet
  EXPECT_EQ(ch.Recv(), 7);
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(ChanTest, BufferedSendWaitsOnlyWhenFull) {
  Chan<int> ch(2);
  EXPECT_TRUE(ch.Send(1));
  EXPECT_TRUE(ch.Send(2));
  // No other thread receives here, so without the deadline a Send to the full channel would block
  // for good.
  auto [ctx, cancel] = WithTimeout(Background(), 30ms);
  EXPECT_FALSE(ch.Send(3, ctx));  // full: gives up with the context
  EXPECT_EQ(ch.Size(), 2u);
  EXPECT_EQ(ch.Recv(), 1);
  EXPECT_TRUE(ch.Send(3));
  EXPECT_EQ(ch.Recv(), 2);
  EXPECT_EQ(ch.Recv(), 3);
}

TEST(ChanTest, CloseKeepsQueuedValuesThenReportsEnd) {
  Chan<std::string> ch(3);
  ASSERT_TRUE(ch.Send("a"));
  ASSERT_TRUE(ch.Send("b"));
  ch.Close();
  // One of the three slots is still free, so it is the closing and not a lack of room that refuses
  // "c".
  EXPECT_FALSE(ch.Send("c"));
  EXPECT_EQ(ch.Recv(), "a");
  EXPECT_EQ(ch.Recv(), "b");
  EXPECT_EQ(ch.Recv(), std::nullopt);
  EXPECT_EQ(ch.Recv(), std::nullopt);
}

TEST(ChanTest, CloseReleasesAWaitingUnbufferedSender) {
  Chan<int> ch;
  std::atomic<int> result{-1};
  // The initial -1 tells a Send that has not returned from one that was refused.
  std::thread sender([&] { result = ch.Send(1) ? 1 : 0; });
  std::this_thread::sleep_for(30ms);
  ch.Close();
  sender.join();
  // Either nobody took it (false) or, had a receiver raced in, true; here
  // there was no receiver.
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(ch.Size(), 0u);
  EXPECT_EQ(ch.Recv(), std::nullopt);
}

TEST(ChanTest, CloseReleasesWaitingReceivers) {
  Chan<int> ch;
  std::vector<std::thread> receivers;
  std::atomic<int> ended{0};
  // With four receivers, a Close that woke only one would leave the joins below hanging.
  for (int i = 0; i < 4; ++i) {
    receivers.emplace_back([&] {
      if (!ch.Recv()) ++ended;
    });
  }
  std::this_thread::sleep_for(20ms);
  ch.Close();
  for (auto& t : receivers) t.join();
  EXPECT_EQ(ended.load(), 4);
}

TEST(ChanTest, CancelledSenderTakesItsValueBack) {
  Chan<int> ch;
  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_FALSE(ch.Send(5, ctx));
  canceller.join();
  // The value was withdrawn: a receiver must not get it later.
  auto [short_ctx, c2] = WithTimeout(Background(), 20ms);
  EXPECT_EQ(ch.Recv(short_ctx), std::nullopt);
}

TEST(ChanTest, ReceiverWithEndedContextStillTakesAReadyValue) {
  Chan<int> ch(1);
  ASSERT_TRUE(ch.Send(9));
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  // A waiting value takes precedence over the ended context; only the next call, with the queue
  // empty, reports the end.
  EXPECT_EQ(ch.Recv(ctx), 9);
  EXPECT_EQ(ch.Recv(ctx), std::nullopt);
}

TEST(ChanTest, ManyProducersOneConsumerLoseNothing) {
  for (std::size_t capacity : {0u, 1u, 16u}) {
    Chan<int> ch(capacity);
    constexpr int kProducers = 4;
    constexpr int kEach = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        // Each number is sent once: producer 1 covers 2000 to 3999, and all four together 0 to
        // 7999. Sorting and comparing with that range reveals both losses and duplicates.
        for (int i = 0; i < kEach; ++i) ASSERT_TRUE(ch.Send(p * kEach + i));
      });
    }
    // Closing has to wait for all producers, or a Send would fail. It needs its own thread because
    // at capacity 0 the producers finish only while the main thread is receiving.
    std::thread closer([&] {
      for (auto& t : producers) t.join();
      ch.Close();
    });
    std::vector<int> got;
    while (auto v = ch.Recv()) got.push_back(*v);
    closer.join();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kProducers * kEach)) << "capacity " << capacity;
    std::sort(got.begin(), got.end());
    std::vector<int> want(kProducers * kEach);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(got, want) << "capacity " << capacity;
  }
}

TEST(ChanTest, CancellationRaceNeverDeliversAWithdrawnValue) {
  // A value is either delivered and reported sent, or withdrawn and reported
  // failed: never both, never neither.
  for (int round = 0; round < 200; ++round) {
    Chan<int> ch;
    auto [ctx, cancel] = WithCancel(Background());
    std::atomic<bool> sent{false};
    std::thread sender([&, c = ctx] { sent = ch.Send(round, c); });
    std::thread canceller([cancel = cancel] { cancel(); });
    // The deadline ends the round when the value was withdrawn and nothing will ever arrive.
    auto [recv_ctx, c2] = WithTimeout(Background(), 5ms);
    std::optional<int> got = ch.Recv(recv_ctx);
    sender.join();
    canceller.join();
    EXPECT_EQ(sent.load(), got.has_value()) << "round " << round;
  }
}

TEST(ChanTest, MoveOnlyValues) {
  // A unique_ptr cannot be copied, so this compiles only while the channel moves its values all
  // the way through.
  Chan<std::unique_ptr<int>> ch(1);
  ASSERT_TRUE(ch.Send(std::make_unique<int>(4)));
  auto v = ch.Recv();
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(**v, 4);
}

}  // namespace
}  // namespace krel::base
