// A directory that stops answering at any point of a read never holds the
// reader: each stall ends by the limit of the wait it leaves the client in,
// or at once when the reader's context ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/context.h"
#include "provider/ldap.h"
#include "support/directory_stalls.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/process_resources.h"
#include "support/slapd_fixture.h"

namespace krel::provider {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace krel::testing;
using namespace std::chrono_literals;

// Each wait of a stall test that lets its limit end it lasts this long.
constexpr ConnectionLimits kShortLimits{1s, 1s, 1s};
// The waits of a test that ends them by cancelling: longer than kEndBound,
// so that nothing but the cancel ends one within it.
constexpr ConnectionLimits kLongLimits{20s, 20s, 20s};
// How long a read may take to end after its stall: generous, for a loaded
// machine; a bound on hanging, not a measure of speed.
constexpr auto kEndBound = 10s;

// The error of the limit that ends `stall`'s wait, under kShortLimits.
std::string LimitError(const DirectoryStall& stall, std::uint16_t port) {
  switch (stall.wait) {
    case StalledWait::kConnect:
      return fmt::format("ldap: no connection to {}:{} within 1000 ms", SlapdFixture::kHost, port);
    case StalledWait::kHandshake:
      return "ldap: the TLS handshake did not finish within 1 s";
    case StalledWait::kResponse:
      return "ldap: no response within 1 s";
  }
  return "";
}

enum class Ending { kLimit, kCancel };

struct Outcome {
  bool connected = false;  // connection and bind worked; the search failed
  base::Error err;         // empty: the read worked, which a stall must never allow
  bool reached = false;    // the client stood at the stall point
  std::uint16_t port = 0;  // the stalling server's
  std::chrono::steady_clock::duration took{};
};

class DirectoryStallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slapd_.AddUsers(1, kStallDirectoryUsers);
    ASSERT_EQ(slapd_.Start(), "");
  }

  config::LDAPCredentials Credentials(const DirectoryStall& stall, std::uint16_t port) const {
    config::LDAPCredentials creds = slapd_.Credentials();
    creds.port = port;
    creds.ldaps = stall.channel == DirectoryChannel::kLDAPS;
    creds.switch_to_tls = stall.channel == DirectoryChannel::kStartTLS;
    return creds;
  }

  // Connects and reads the first page of the users through `stall`. A
  // watcher notes when the client reaches the stall and, for kCancel, ends
  // the context there.
  Outcome Read(const DirectoryStall& stall, Ending ending) {
    StallingDirectory server(stall, slapd_);
    LDAPProvider reader(Credentials(stall, server.Port()));
    reader.SetLimits(ending == Ending::kLimit ? kShortLimits : kLongLimits);
    auto [ctx, cancel] = base::WithCancel(base::Background());

    std::atomic<bool> reached{false};
    std::jthread watcher([&server, &reached, cancel, ending](std::stop_token stop) {
      (void)Eventually([&] { return stop.stop_requested() || server.Reached(); });
      if (!server.Reached()) return;
      reached = true;
      if (ending == Ending::kCancel) cancel();
    });

    Outcome out;
    const auto start = std::chrono::steady_clock::now();
    auto scan = reader.Scan(ctx, {{{SlapdFixture::kUsersDN}, {"(objectClass=inetOrgPerson)"}, 0}});
    if (!scan) {
      out.err = scan.error();
    } else {
      out.connected = true;
      auto page = (*scan)->Next();
      if (page) out.err = page->err;
    }
    out.took = std::chrono::steady_clock::now() - start;
    watcher.request_stop();
    watcher.join();
    out.reached = reached;
    out.port = server.Port();
    return out;
  }

  SlapdFixture slapd_;
  LogCapture logs_;
};

TEST_F(DirectoryStallTest, EveryStallEndsByTheLimitOfItsWait) {
  ScopedCertFile trust(slapd_.CAFile());
  for (const DirectoryStall& stall : DirectoryStalls()) {
    SCOPED_TRACE(stall.name);
    Outcome out = Read(stall, Ending::kLimit);
    EXPECT_TRUE(out.reached);
    EXPECT_EQ(out.connected, stall.in_search);
    ASSERT_TRUE(out.err) << "a stalled read passed for a complete one";
    EXPECT_FALSE(out.err.Is(base::ErrCanceled())) << out.err.Message();
    EXPECT_THAT(out.err.Message(), HasSubstr(LimitError(stall, out.port)));
    EXPECT_LT(out.took, kEndBound);
  }
  EXPECT_THAT(logs_.Text(), Not(HasSubstr(SlapdFixture::kRootPassword)));
}

TEST_F(DirectoryStallTest, EveryStallEndsWhenTheContextIsCancelled) {
  ScopedCertFile trust(slapd_.CAFile());
  for (const DirectoryStall& stall : DirectoryStalls()) {
    SCOPED_TRACE(stall.name);
    Outcome out = Read(stall, Ending::kCancel);
    EXPECT_TRUE(out.reached);
    EXPECT_EQ(out.connected, stall.in_search);
    ASSERT_TRUE(out.err) << "a cancelled read passed for a complete one";
    EXPECT_TRUE(out.err.Is(base::ErrCanceled())) << out.err.Message();
    EXPECT_EQ(out.err.Message(), "context canceled");
    EXPECT_LT(out.took, kEndBound);
  }
  EXPECT_THAT(logs_.Text(), Not(HasSubstr(SlapdFixture::kRootPassword)));
}

// A cancellation leaves nothing of the read behind: every descriptor it
// opened is closed and every thread it started has ended, whichever wait it
// ended.
TEST_F(DirectoryStallTest, EveryCancelledWaitLeavesNoDescriptorAndNoThread) {
  ScopedCertFile trust(slapd_.CAFile());
  // What the process sets up once, at its first connection (the deadline
  // timer's thread, the TLS library's state), is there before the count.
  ASSERT_EQ(Read(DirectoryStalls().front(), Ending::kCancel).err.Message(), "context canceled");
  for (const DirectoryStall& stall : DirectoryStalls()) {
    SCOPED_TRACE(stall.name);
    const ProcessResources before = ProcessResources::Now();
    Outcome out = Read(stall, Ending::kCancel);
    EXPECT_TRUE(out.reached);
    EXPECT_EQ(out.err.Message(), "context canceled");
    // A joined thread may stay listed for a moment after it ended.
    EXPECT_TRUE(Eventually([&] { return ProcessResources::Now() == before; }))
        << ProcessResources::Now().ChangeSince(before);
  }
}

}  // namespace
}  // namespace krel::provider
