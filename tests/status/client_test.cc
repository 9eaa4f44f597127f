/*
 * Checks what RequestStatus returns and logs when a Unix socket is missing, stale, forbidden,
 * silent or endlessly talkative. The peers are bare sockets opened by the tests, which lets a case
 * hold the request at one stage, dialing or reading. A request that must run as another user goes
 * into a forked child and sends its message back through a pipe; one that must be cancelled
 * halfway runs on a second thread.
 */
#include "status/client.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/unix_socket.h"

namespace krel::status {
namespace {

using namespace krel::testing;
using namespace std::chrono_literals;

class StatusClientTest : public ::testing::Test {
 protected:
  void SetUp() override { logger::SetHideTime(true); }

  LogCapture log_;
  TempDir dir_;
};

TEST_F(StatusClientTest, NoSocketFileOrAStaleOneMeansNotRunning) {
  const std::string stale_path = dir_.File("stale.sock");
  krel::testing::LeaveStaleSocket(stale_path);
  // Connecting to the stale file is refused and the other path does not exist; both have to give a
  // successful reply with is_running false, not an error.
  for (const std::string& path : {stale_path, dir_.File("nothing.sock")}) {
    auto status = RequestStatus(base::Background(), path);
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_FALSE(status->is_running);
    EXPECT_FALSE(status->syncs);
  }
  EXPECT_NE(log_.Text().find("[DEBU] RequestStatus.net.Dial: nothing listens on unix " + stale_path +
                             ": taken as no service running"),
            std::string::npos)
      << log_.Text();
  EXPECT_EQ(log_.Text().find("[ERRO]"), std::string::npos) << log_.Text();

  // A path no socket can have is still an error.
  const std::string too_long = dir_.File(std::string(200, 's'));
  auto refused = RequestStatus(base::Background(), too_long);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "dial unix " + too_long + ": invalid socket path length");
}

// The error of a request made by a child process that runs as `uid`: a
// user the socket's mode shuts out.
std::string RequestErrorAs(uid_t uid, const std::string& path) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  // The child leaves through _exit, so neither the fixture's destructors nor the test runner's
  // exit handlers run a second time in it.
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string message = "setresuid failed";
    // The group has to change first: once the user ID is no longer root, the process may not
    // change its group IDs.
    if (::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0) {
      auto status = RequestStatus(base::Background(), path);
      message = status ? "no error" : status.error().Message();
    }
    (void)!::write(pipe_fds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buffer[4096];
  // End of file comes only when no write end is open, which is why the parent closes its own copy
  // first. Draining the pipe before waitpid also keeps a long message from blocking the child.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
  ::close(pipe_fds[0]);
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  return message;
}

// A user who may not open the service's socket is told whose it is and how
// to ask as that user: nobody against sockets of mode 0600.
TEST_F(StatusClientTest, ASocketItMayNotOpenSaysWhoseItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to ask as another user";
  const uid_t kNobody = 65534;
  const passwd* daemon_user = ::getpwuid(1);
  struct Case {
    uid_t owner;
    std::string hint;
  };
  const Case cases[] = {
      {0, "the socket is root's: run it with sudo (sudo krel-ad-connector status)"},
      {1, fmt::format("the socket belongs to {} (uid 1): run it as that user, or with sudo",
                      daemon_user ? daemon_user->pw_name : "?")},
  };
  // The other user needs search permission on the directory to reach the socket, so that the
  // refusal comes from the socket's own mode.
  std::filesystem::permissions(dir_.Dir(), std::filesystem::perms(0755));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    const std::string path = dir_.File(fmt::format("owned-by-{}.sock", c.owner));
    const int listener = ListenUnix(path, 16);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(RequestErrorAs(kNobody, path), "dial unix " + path + ": connect: Permission denied; " + c.hint);
    ::close(listener);
  }
}

// A service that hangs: the command ends on the first stop signal (its
// context) or on its own limit, and says which.
TEST_F(StatusClientTest, AServiceThatNeverAnswersEndsTheWait) {
  enum class Cancel { kNever, kBefore, kWhileWaiting };
  struct Case {
    std::string name;
    bool backlog_full;  // the service takes no more connections
    Cancel cancel;
    base::Clock::duration timeout;
    std::string want;  // with PATH for the socket
    std::string step;
  };
  // A context that ended before the request still gives a read error: with room in the backlog the
  // connect completes at once, so the cancellation shows only at the next stage. Only a full
  // backlog moves the error to the dial.
  const Case cases[] = {
      {"context ends while the reply is awaited", false, Cancel::kWhileWaiting, 60s,
       "read unix PATH: context canceled", "Read"},
      {"context ended before the request", false, Cancel::kBefore, 60s, "read unix PATH: context canceled", "Read"},
      {"no reply within the limit", false, Cancel::kNever, 300ms,
       "read unix PATH: no answer from the service within 0.3s", "Read"},
      {"context ends while the backlog is full", true, Cancel::kWhileWaiting, 60s,
       "dial unix PATH: context canceled", "net.Dial"},
      {"backlog full for the whole limit", true, Cancel::kNever, 300ms,
       "dial unix PATH: no answer from the service within 0.3s", "net.Dial"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first two cases expect the same text except for the path, so a new path for each keeps
    // the log search below from finding an earlier case's line.
    const std::string path = dir_.File(fmt::format("hung{}.sock", ++n));
    // A backlog of 0 holds one pending connection, taken here.
    const int listener = ListenUnix(path, c.backlog_full ? 0 : 16);
    // Nobody accepts this connection, so it fills the queue until the case ends.
    const int queued = c.backlog_full ? ConnectUnix(path) : -1;
    auto [ctx, cancel] = base::WithCancel(base::Background());
    if (c.cancel == Cancel::kBefore) cancel();

    auto request = std::async(std::launch::async, [&, ctx = ctx] {
      return RequestStatus(ctx, path, {.timeout = c.timeout});
    });
    if (c.cancel == Cancel::kWhileWaiting) {
      std::this_thread::sleep_for(200ms);  // the request is under way
      cancel();
    }
    // Ten seconds lies between the two kinds of limit: the 300ms ones must have fired by then,
    // while a cancelled request that ignored its context would still be waiting on its 60s.
    ASSERT_EQ(request.wait_for(10s), std::future_status::ready);
    auto status = request.get();
    ASSERT_FALSE(status);
    std::string want = c.want;
    want.replace(want.find("PATH"), 4, path);
    EXPECT_EQ(status.error().Message(), want);
    // Only a cancelled context may count as ErrCanceled; running into the time limit is a
    // different error.
    EXPECT_EQ(status.error().Is(base::ErrCanceled()), c.cancel != Cancel::kNever);
    EXPECT_NE(log_.Text().find("[ERRO] RequestStatus." + c.step + ": " + want), std::string::npos) << log_.Text();
    if (queued >= 0) ::close(queued);
    ::close(listener);
  }
}

TEST_F(StatusClientTest, AReplyOverTheCapIsCutShort) {
  const std::string path = dir_.File("chatty.sock");
  const int listener = ListenUnix(path, 16);
  // A peer that sends without end until the client goes.
  std::jthread peer([listener] {
    // The bounded wait lets the join below return even if the client never connects.
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return;
    const int fd = ::accept(listener, nullptr, nullptr);
    // Two chunks make 131072 bytes, so the cap of 100000 is passed during the second one.
    const std::string chunk(64 * 1024, 'x');
    // MSG_NOSIGNAL makes send fail once the client has closed, where a SIGPIPE would end the whole
    // test process.
    while (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
    ::close(fd);
  });
  auto status = RequestStatus(base::Background(), path, {.max_reply = 100000});
  ASSERT_FALSE(status);
  const std::string want = "read unix " + path + ": the reply is larger than 100000 bytes";
  EXPECT_EQ(status.error().Message(), want);
  EXPECT_NE(log_.Text().find("[ERRO] RequestStatus.Read: " + want), std::string::npos) << log_.Text();
  // The peer thread uses the listener, so it has to finish before the descriptor is closed.
  peer.join();
  ::close(listener);
}

}  // namespace
}  // namespace krel::status
