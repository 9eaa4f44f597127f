#include "net/context_wait.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "util/unique_fd.h"

namespace krel::net {
namespace {

using namespace std::chrono_literals;

// A connected pair of sockets: one end is waited on, the other makes it
// readable.
struct SocketPair {
  SocketPair() {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      waited = util::UniqueFd(fds[0]);
      peer = util::UniqueFd(fds[1]);
    }
  }
  void Send() const { ASSERT_EQ(::write(peer.Raw(), "x", 1), 1); }
  util::UniqueFd waited;
  util::UniqueFd peer;
};

// Far enough that only the event under test ends a wait; a wait that missed
// it hangs until the test's own time-out.
constexpr auto kFar = 1h;

struct WaitCase {
  std::string name;
  bool with_context;
  bool cancel_first;  // the context has ended before the wait
  bool data_first;    // the socket is readable before the wait
  std::optional<std::chrono::milliseconds> deadline_in;  // none: kFar
  FdWait want;
};

TEST(WaitFdTest, EndsOnTheFirstOfReadinessContextAndDeadline) {
  const WaitCase cases[] = {
      {"readable socket", true, false, true, std::nullopt, FdWait::kReady},
      {"readable socket, no context", false, false, true, std::nullopt, FdWait::kReady},
      {"ended context wins over a readable socket", true, true, true, std::nullopt, FdWait::kContextDone},
      {"deadline passes", true, false, false, 30ms, FdWait::kDeadline},
      {"deadline passes, no context", false, false, false, 30ms, FdWait::kDeadline},
      {"deadline already past", true, false, false, 0ms, FdWait::kDeadline},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    ASSERT_TRUE(pair.waited.Valid());
    auto [ctx, cancel] = base::WithCancel(base::Background());
    if (c.cancel_first) cancel();
    if (c.data_first) pair.Send();
    const auto deadline = base::Clock::now() + c.deadline_in.value_or(kFar);
    auto got = WaitFd(c.with_context ? ctx : nullptr, pair.waited.Raw(), POLLIN, deadline);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
    if (c.want == FdWait::kDeadline) {
      EXPECT_GE(base::Clock::now(), deadline);
    }
  }
}

// The waits that used to look at the context on a timer: a context that ends
// while the wait is under way ends it, from another thread, with no timer.
TEST(WaitFdTest, AContextEndedDuringTheWaitEndsIt) {
  SocketPair pair;
  ASSERT_TRUE(pair.waited.Valid());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::jthread canceller([&cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto got = WaitFd(ctx, pair.waited.Raw(), POLLIN, base::Clock::now() + kFar);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, FdWait::kContextDone);
}

TEST(WaitFdTest, DataArrivingDuringTheWaitEndsIt) {
  SocketPair pair;
  ASSERT_TRUE(pair.waited.Valid());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::jthread sender([&pair] {
    std::this_thread::sleep_for(50ms);
    pair.Send();
  });
  auto got = WaitFd(ctx, pair.waited.Raw(), POLLIN, base::Clock::now() + kFar);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, FdWait::kReady);
}

// A kept event serves the next waits of its context, which still end when
// that context ends; a wait under another context watches that one instead.
TEST(WaitFdTest, AKeptEventServesTheNextWaitsOfItsContextOnly) {
  SocketPair pair;
  ASSERT_TRUE(pair.waited.Valid());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto [other, cancel_other] = base::WithCancel(base::Background());
  std::unique_ptr<ContextEvent> event;
  pair.Send();
  auto got = WaitFd(ctx, pair.waited.Raw(), POLLIN, base::Clock::now() + kFar, event);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, FdWait::kReady);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->Ctx(), ctx);
  char byte = 0;
  ASSERT_EQ(::read(pair.waited.Raw(), &byte, 1), 1);  // nothing readable from here on

  for (bool same_context : {true, false}) {
    SCOPED_TRACE(same_context ? "the same context" : "another context");
    const base::ContextPtr& waited = same_context ? ctx : other;
    std::jthread canceller([&] {
      std::this_thread::sleep_for(50ms);
      same_context ? cancel() : cancel_other();
    });
    got = WaitFd(waited, pair.waited.Raw(), POLLIN, base::Clock::now() + kFar, event);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, FdWait::kContextDone);
    if (!same_context) {
      ASSERT_NE(event, nullptr);
      EXPECT_EQ(event->Ctx(), other);
    }
  }
}

TEST(ContextEventTest, TurnsReadableWhenTheContextEndsOrWhenSignalled) {
  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "Signal()" : "context ended");
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto event = ContextEvent::Watch(ctx);
    ASSERT_NE(event, nullptr);
    pollfd p{event->Fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "readable before anything happened";
    if (by_signal) {
      event->Signal();
    } else {
      cancel();
    }
    EXPECT_EQ(::poll(&p, 1, 0), 1);
  }
}

// An event made for a context that has ended already is readable at once:
// a wait that starts late still ends.
TEST(ContextEventTest, AnEndedContextIsReadableAtOnce) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  auto event = ContextEvent::Watch(ctx);
  ASSERT_NE(event, nullptr);
  pollfd p{event->Fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);
}

}  // namespace
}  // namespace krel::net
