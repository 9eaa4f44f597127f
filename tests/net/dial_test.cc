// Dialling a TCP address within a limit: how each way of failing reads. The
// texts say nothing of who dialled; the callers (the directory's connection,
// the KDC exchange) add that.
#include "net/socket_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/context.h"
#include "support/full_backlog_listener.h"
#include "support/loopback_port.h"

namespace krel::net {
namespace {

using namespace krel::testing;
using namespace std::chrono_literals;

TEST(DialTCPTest, EachFailureReadsWithoutACallersName) {
  FullBacklogListener silent;
  const int closed = FreeLoopbackPort();
  struct Case {
    std::string name;
    int port;
    std::string want;
    bool timed_out;  // the error wraps ErrDialTimedOut
  };
  const Case cases[] = {
      {"no answer", silent.Port(), "no connection to 127.0.0.1:" + std::to_string(silent.Port()) + " within 300 ms",
       true},
      {"refused", closed, "connect to 127.0.0.1:" + std::to_string(closed) + ": Connection refused", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fd = DialTCP(base::Background(), "127.0.0.1", c.port, 300ms);
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error().Message(), c.want);
    EXPECT_EQ(fd.error().Is(ErrDialTimedOut()), c.timed_out);
  }
}

}  // namespace
}  // namespace krel::net
