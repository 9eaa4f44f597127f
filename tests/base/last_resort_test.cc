/*
 * Checks the outermost guard around a program's body: a normal return passes its status through,
 * while an escaped exception is reported in one line and becomes status 1, even when it leaves
 * another thread.
 */
#include "base/last_resort.h"

#include <gtest/gtest.h>

#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace krel::base {
namespace {

std::string g_reported;

// The assignment copies the text, so nothing depends on how long the view stays valid.
void Remember(std::string_view line) { g_reported = line; }
void ToStderr(std::string_view line) { std::cerr << line << std::endl; }

TEST(LastResortTest, AnExceptionLeavingTheBodyIsReportedAsExitStatusOne) {
  struct Case {
    std::function<int()> body;
    int code;
    std::string report;
  };
  const Case cases[] = {
      {[] { return 0; }, 0, ""},
      {[] { return 7; }, 7, ""},
      {[]() -> int { throw std::bad_alloc(); }, 1, "unexpected error: std::bad_alloc"},
      {[]() -> int { throw std::runtime_error("boom"); }, 1, "unexpected error: boom"},
      {[]() -> int { throw 42; }, 1, "unexpected error of an unknown kind"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, because a body that returns normally must leave the report empty.
    g_reported.clear();
    EXPECT_EQ(RunWithLastResort(c.body, Remember), c.code);
    EXPECT_EQ(g_reported, c.report);
  }
}

// An exception that ends a thread would abort the process (status 134); it
// is reported and the process ends with status 1.
TEST(LastResortDeathTest, AnExceptionEndingAThreadEndsTheProcessWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWithLastResort(
                  [] {
                    // The jthread joins in its destructor, so the body cannot finish with 0 before
                    // the worker has thrown.
                    std::jthread worker([] { throw std::runtime_error("worker failed"); });
                    return 0;
                  },
                  ToStderr),
              ::testing::ExitedWithCode(1), "unexpected error: worker failed");
}

}  // namespace
}  // namespace krel::base
