#include "status/accept_backoff.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/log_capture.h"

namespace krel::status {
namespace {

using namespace std::chrono_literals;

// Failures that cannot be caused on purpose here (ENFILE, ENOBUFS, ENOMEM)
// take the same road as EMFILE, which the server test causes for real.
TEST(AcceptBackoffTest, PausesOnLastingFailuresAndLogsEachRunOnce) {
  krel::testing::LogCapture log;
  logger::SetHideTime(true);
  AcceptBackoff backoff(200ms, "/run/s.sock", logger::Parameterized("Accept"));
  const base::Clock::time_point t0{};
  struct Step {
    int err;
    bool retry_at_once;
  };
  const Step steps[] = {
      {EINTR, true},  {ECONNABORTED, true}, {EPROTO, true},   {EMFILE, false}, {EMFILE, false},
      {ENFILE, false}, {ENOBUFS, false},    {ENOMEM, false}, {ENOMEM, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::strerror(s.err));
    const bool was_paused = backoff.PausedUntil(t0).has_value();
    EXPECT_EQ(backoff.RetryAtOnce(s.err, t0), s.retry_at_once);
    // An error that is retried at once neither starts nor ends a pause.
    EXPECT_EQ(backoff.PausedUntil(t0), s.retry_at_once && !was_paused ? std::nullopt
                                                                      : std::optional(t0 + 200ms));
  }
  EXPECT_FALSE(backoff.PausedUntil(t0 + 200ms));
  backoff.Accepted();
  EXPECT_FALSE(backoff.PausedUntil(t0));
  EXPECT_FALSE(backoff.RetryAtOnce(EMFILE, t0));  // a new run is logged again

  const std::string at = "[ERRO] Accept: accept unix /run/s.sock: accept: ";
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             at + "Too many open files; retrying every 0.2s",
                             at + "Too many open files in system; retrying every 0.2s",
                             at + "No buffer space available; retrying every 0.2s",
                             at + "Cannot allocate memory; retrying every 0.2s",
                             "[INFO] Accept: accepting on [/run/s.sock] again after 6 failed attempts",
                             at + "Too many open files; retrying every 0.2s",
                         }));
}

}  // namespace
}  // namespace krel::status
