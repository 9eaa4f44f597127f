// What the service tells systemd through sd_notify, against a datagram
// socket in the place of the manager's.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "logger/settings.h"
#include "service/notify.h"
#include "support/log_capture.h"
#include "support/notify_socket.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krel::service {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct WatchdogCase {
  std::string name;
  bool underManager;  // NOTIFY_SOCKET set
  // In this and in pid, std::nullopt means the variable is not set.
  std::optional<std::string> usec;
  std::optional<std::string> pid;
  std::chrono::microseconds want;
};

// The interval is in microseconds: 2000000 is two seconds, so the beat is 1 s. Half of 1000 is 500
// us, which is raised to kShortestHeartbeat. A value that is zero or no number gives 0us, meaning
// no heartbeat. The foreign pid is 1, which holds as long as the test itself does not run as
// process 1.
TEST(ServiceNotifierTest, HeartbeatIsHalfTheWatchdogIntervalOfOurOwnManager) {
  testing::TempDir dir;
  testing::NotifySocket manager(dir.File("notify.sock"));
  const std::string self = std::to_string(::getpid());
  const WatchdogCase cases[] = {
      {"two seconds: a beat every second", true, "2000000", std::nullopt, 1s},
      {"the watchdog is ours by pid", true, "2000000", self, 1s},
      {"the watchdog belongs to another process", true, "2000000", "1", 0us},
      {"no manager: no heartbeat, even with a watchdog", false, "2000000", std::nullopt, 0us},
      {"manager without a watchdog", true, std::nullopt, std::nullopt, 0us},
      {"a watchdog too tight for the loop: the shortest heartbeat", true, "1000", std::nullopt,
       kShortestHeartbeat},
      {"not a number", true, "soon", std::nullopt, 0us},
      {"zero", true, "0", std::nullopt, 0us},
  };
  for (const WatchdogCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the notifier, so the variables are in place for its whole life, whenever it
    // reads them.
    testing::ScopedEnv env({{"NOTIFY_SOCKET", c.underManager ? std::optional(manager.Path()) : std::nullopt},
                            {"WATCHDOG_USEC", c.usec},
                            {"WATCHDOG_PID", c.pid}});
    const Notifier notifier(logger::Parameterized("Sync"));
    EXPECT_EQ(notifier.HeartbeatEvery(), c.want);
  }
}

TEST(ServiceNotifierTest, SendsEachStateAsOneMessage) {
  testing::TempDir dir;
  // systemd names a socket file; a container's manager may give an abstract
  // address instead.
  const std::string addresses[] = {dir.File("notify.sock"), "@krel-notify-test-" + std::to_string(::getpid())};
  // The leading "@" marks an abstract address, which has no file. Such names are not kept apart by
  // a temporary directory, so the pid in the name separates test processes running side by side.
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    testing::NotifySocket manager(address);
    // No WATCHDOG_USEC is set here, yet the beats are expected: Heartbeat sends when called, and
    // keeping to the interval is left to the caller.
    testing::ScopedEnv env({{"NOTIFY_SOCKET", manager.Path()}});
    const Notifier notifier(logger::Parameterized("Sync"));
    notifier.Ready();
    notifier.Heartbeat();
    notifier.Heartbeat();
    notifier.Stopping();
    // Four sends must give four datagrams. Each is awaited for up to 10 s, and the index printed
    // on failure tells which one did not come.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(manager.Next(10s)) << i;
    // READY and STATUS share one datagram, split by a newline, so they make a single element.
    EXPECT_THAT(manager.Received(), ElementsAre(StartsWith("READY=1\nSTATUS="), "WATCHDOG=1", "WATCHDOG=1",
                                                StartsWith("STOPPING=1\nSTATUS=")));
  }
}

TEST(ServiceNotifierTest, AFailedSendIsLoggedOnceAtDebugAndTheServiceGoesOn) {
  testing::TempDir dir;
  const struct {
    std::string name;
    std::string address;
  } cases[] = {
      {"nothing listens there", dir.File("gone.sock")},
      {"neither a path nor an abstract name", "notify.sock"},
      {"longer than a socket address holds", "/" + std::string(200, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    logger::SetHideTime(true);
    // Both expected lines are at debug level and would not be captured at a higher one.
    logger::SetLevel(logger::kDebug);
    testing::ScopedEnv env({{"NOTIFY_SOCKET", c.address}, {"WATCHDOG_USEC", "2000000"}});
    const Notifier notifier(logger::Parameterized("Sync"));
    notifier.Ready();
    // With Ready and Stopping this makes seven failed sends, for which a single failure line is
    // expected.
    for (int i = 0; i < 5; ++i) notifier.Heartbeat();
    notifier.Stopping();
    // The first line comes from the 2000000 us watchdog, halved to 1000 ms; it shows that a dead
    // address does not turn the heartbeat off.
    EXPECT_THAT(logs.Lines(), ElementsAre("[DEBU] Sync.notify: watchdog: a heartbeat every 1000 ms",
                                          HasSubstr("[DEBU] Sync.notify: sd_notify failed: ")));
  }
}

}  // namespace
}  // namespace krel::service
