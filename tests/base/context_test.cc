/*
 * Checks how contexts end, by cancel or by deadline, and how that end travels from a parent to its
 * descendants together with its cause. WithCancel and WithTimeout return a scope that unpacks into
 * a context and its cancel function and cancels when it is destroyed. A structured binding
 * therefore keeps the context live until the block closes, even where the cancel name is not used,
 * and Release gives up that duty. Later cases race cancellation against new children, waiters and
 * callback removal. Most waits have generous upper bounds so that a loaded machine does not fail
 * them.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stop_token>
#include <tuple>
#include <thread>
#include <vector>

namespace krel::base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  ContextPtr bg = Background();
  EXPECT_FALSE(bg->Done());
  EXPECT_FALSE(bg->Err());
  // False means that the 10ms ran out with the context still live; WaitFor returns true once the
  // context has ended.
  EXPECT_FALSE(bg->WaitFor(10ms));
  EXPECT_FALSE(bg->Deadline());
}

TEST(ContextTest, CancelEndsTheWholeSubtreeButNotTheParent) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  auto [sibling, cancel_sibling] = WithCancel(parent);

  // Cancelling in the middle of the tree shows both directions: the grandchild goes down with the
  // child, while the parent and the sibling stay live.
  cancel_child();
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(grandchild->Done());
  EXPECT_TRUE(grandchild->Err().Is(ErrCanceled()));
  EXPECT_FALSE(parent->Done());
  EXPECT_FALSE(sibling->Done());

  cancel_parent();
  EXPECT_TRUE(sibling->Done());
  EXPECT_EQ(sibling->Err().Message(), "context canceled");
}

TEST(ContextTest, FirstCauseWins) {
  // Whichever ends the context first (the cancel here, or the deadline on a
  // loaded machine) stays its cause when the other comes later.
  auto [ctx, cancel] = WithTimeout(Background(), 20ms);
  cancel();
  const Error first = ctx->Err();
  ASSERT_TRUE(first.Is(ErrCanceled()) || first.Is(ErrDeadlineExceeded()));
  // By now the 20ms deadline has passed as well, so a timer that overwrote the cause would be
  // caught by the comparison below.
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(ctx->Err() == first);

  auto [timed, cancel_timed] = WithTimeout(Background(), 10ms);
  // Waiting first makes certain that the deadline comes before the cancel.
  timed->Wait();
  cancel_timed();
  EXPECT_TRUE(timed->Err().Is(ErrDeadlineExceeded()));
  EXPECT_EQ(timed->Err().Message(), "context deadline exceeded");

  // An hour cannot run out during the test, so the cause here can only be the cancel.
  auto [plain, cancel_plain] = WithTimeout(Background(), 1h);
  cancel_plain();
  EXPECT_TRUE(plain->Err().Is(ErrCanceled()));
}

TEST(ContextTest, DeadlinePassesWithoutAnyoneWaiting) {
  auto [ctx, cancel] = WithTimeout(Background(), 30ms);
  // Nothing touches the context during this second, so its end cannot depend on somebody waiting
  // for it or asking about it.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(ctx->Done());
  EXPECT_TRUE(ctx->Err().Is(ErrDeadlineExceeded()));
}

TEST(ContextTest, ZeroOrPastTimeoutIsEndedAtOnce) {
  auto [zero, c1] = WithTimeout(Background(), 0ms);
  auto [past, c2] = WithTimeout(Background(), -5s);
  EXPECT_TRUE(zero->Done());
  EXPECT_TRUE(past->Err().Is(ErrDeadlineExceeded()));
}

TEST(ContextTest, ChildOfTimedParentEndsWithParentsDeadline) {
  auto [parent, cancel_parent] = WithTimeout(Background(), 30ms);
  // The child asks for an hour but gets the earlier of the two deadlines, the parent's 30ms.
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  ASSERT_TRUE(child->Deadline());
  EXPECT_EQ(*child->Deadline(), *parent->Deadline());
  EXPECT_TRUE(child->WaitFor(5s));
  EXPECT_TRUE(child->Err().Is(ErrDeadlineExceeded()));

  // The other way round, a child's 10ms leaves the parent's hour untouched.
  auto [parent2, cancel_parent2] = WithTimeout(Background(), 1h);
  auto [short_child, cancel_short] = WithTimeout(parent2, 10ms);
  EXPECT_TRUE(short_child->WaitFor(5s));
  EXPECT_FALSE(parent2->Done());
}

TEST(ContextTest, ChildOfEndedParentIsBornEnded) {
  auto [parent, cancel] = WithTimeout(Background(), 0ms);
  auto [child, cancel_child] = WithCancel(parent);
  EXPECT_TRUE(child->Done());
  // The child takes over the cause its parent ended with, not a cancellation of its own.
  EXPECT_TRUE(child->Err().Is(ErrDeadlineExceeded()));
}

TEST(ContextTest, SleepForIsCutShortByCancel) {
  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto start = Clock::now();
  // False reports a sleep that was cut short, true one that ran its full time. The 30s bound is
  // far above the 20ms of the canceller and far below the hour.
  EXPECT_FALSE(ctx->SleepFor(1h));
  EXPECT_LT(Clock::now() - start, 30s);
  canceller.join();

  auto [live, cancel_live] = WithCancel(Background());
  EXPECT_TRUE(live->SleepFor(5ms));
}

TEST(ContextTest, OnDoneRunsOnceAndImmediatelyWhenAlreadyEnded) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<int> calls{0};
  ctx->OnDone([&] { ++calls; });
  // Adding 100 makes a removed callback that ran anyway stand out: the count would be 101 instead
  // of 1.
  auto removed = ctx->OnDone([&] { calls += 100; });
  ctx->RemoveCallback(removed);
  cancel();
  cancel();
  EXPECT_EQ(calls.load(), 1);

  ctx->OnDone([&] { ++calls; });  // already ended: runs here
  EXPECT_EQ(calls.load(), 2);
}

TEST(ContextTest, ConcurrentCancelAndChildCreationLeaveNoLiveChild) {
  for (int round = 0; round < 20; ++round) {
    auto [root, cancel_root] = WithCancel(Background());
    // Each maker thread fills its own bucket, so the vectors need no lock.
    std::vector<ContextPtr> children[4];
    std::vector<std::thread> makers;
    for (auto& bucket : children) {
      makers.emplace_back([&bucket, root = root] {
        // Without Release the temporary scope would cancel each child at the end of the statement,
        // and the test would pass whatever the root did.
        for (int i = 0; i < 200; ++i) bucket.push_back(WithCancel(root).Release().first);
      });
    }
    std::thread killer([cancel = cancel_root] {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      cancel();
    });
    for (auto& t : makers) t.join();
    killer.join();
    for (auto& bucket : children) {
      for (auto& c : bucket) {
        // There is no waiting here: once cancel has returned and the makers are done, a child made
        // before, during or after the cancel must already have ended.
        ASSERT_TRUE(c->Done());
        ASSERT_TRUE(c->Err().Is(ErrCanceled()));
      }
    }
  }
}

TEST(ContextTest, ManyWaitersAllWake) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&, c = ctx] {
      c->Wait();
      ++woke;
    });
  }
  // A waiter that starts only after the cancel returns from Wait at once, so the count comes to 8
  // however the threads are scheduled.
  std::this_thread::sleep_for(10ms);
  cancel();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke.load(), 8);
}

TEST(ContextTest, ChildOutlivingItsCancelFunctionAndParentIsSafe) {
  ContextPtr child;
  {
    auto [parent, cancel] = WithCancel(Background());
    child = WithTimeout(parent, 10ms).Release().first;
  }
  // The parent is gone; the child's own deadline still ends it.
  EXPECT_TRUE(child->WaitFor(5s));
}

TEST(ContextTest, ScopeCancelsAtItsEndUnlessReleased) {
  ContextPtr scoped;
  ContextPtr released;
  CancelFunc cancel_released;
  {
    auto [ctx, cancel] = WithCancel(Background());
    scoped = ctx;
    // Release returns a plain pair, which std::tie can assign to the outer variables so that they
    // outlast the block.
    std::tie(released, cancel_released) = WithCancel(Background()).Release();
    EXPECT_FALSE(scoped->Done());
  }
  EXPECT_TRUE(scoped->Err().Is(ErrCanceled()));
  EXPECT_FALSE(released->Done());
  cancel_released();
  EXPECT_TRUE(released->Done());

  // Moving a scope hands the duty over; the old one cancels nothing.
  CancelScope outer = WithCancel(Background());
  // This pointer is taken before the scope is moved from, so the context can still be observed
  // once the inner scope is gone.
  ContextPtr moved = outer.Ctx();
  { CancelScope inner = std::move(outer); }
  EXPECT_TRUE(moved->Done());
}

// Once RemoveCallback has returned, the callback is neither running nor will
// it run, so it may touch what its owner is about to destroy.
TEST(ContextTest, RemovedCallbackIsNotRunningAfterRemoval) {
  for (int round = 0; round < 50; ++round) {
    auto [ctx, cancel] = WithCancel(Background());
    auto alive = std::make_unique<std::atomic<int>>(0);
    std::atomic<int>* counter = alive.get();
    auto id = ctx->OnDone([counter] {
      // The pause widens the window in which removal meets a callback that is already running;
      // RemoveCallback then has to wait it out.
      std::this_thread::sleep_for(1ms);
      counter->fetch_add(1);
    });
    std::thread canceller([cancel = cancel] { cancel(); });
    ctx->RemoveCallback(id);
    alive.reset();  // ASan reports a use after free if the callback still runs
    canceller.join();
  }
}

TEST(ContextTest, TokenStopsWithTheContext) {
  auto [ctx, cancel] = WithCancel(Background());
  std::stop_token token = ctx->Token();
  std::atomic<bool> called{false};
  // The callback is declared after `called`, so it is unregistered before the flag it writes to
  // goes away. The flag is read without waiting because cancel() is expected to have run the
  // callback by the time it returns.
  std::stop_callback on_stop(token, [&] { called = true; });
  EXPECT_FALSE(token.stop_requested());
  cancel();
  EXPECT_TRUE(token.stop_requested());
  EXPECT_TRUE(called);
}

}  // namespace
}  // namespace krel::base
