#include "status/unix_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <string_view>
#include <thread>
#include <vector>

#include "status/accept_backoff.h"
#include "status/client.h"
#include "status/app_status.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/eventually.h"
#include "support/unix_socket.h"

namespace krel::status {
namespace {

using namespace krel::testing;
using namespace std::chrono_literals;

// The reply of a service that has not started a run, with the status
// record zeroed.
constexpr std::string_view kZeroStatus =
    R"({"app_status":{"is_running":false,"start_at":"0001-01-01T00:00:00Z","syncs":null}})";
constexpr std::string_view kInvalidRequest = R"({"err":"invalid incoming request"})";

std::size_t Count(const std::string& text, std::string_view piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

void Send(int fd, std::string_view data) {
  ASSERT_EQ(::send(fd, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()))
      << std::strerror(errno);
}

// A record of a run whose error text alone is far more than a socket
// buffer holds, so the reply cannot leave unless the client reads it.
void RecordARunWithAHugeError() {
  status::AppStatus::Instance().AddSync(util::ZonedTime::Now(), 1, base::Error::New(std::string(2 << 20, 'e')),
                                         "id");
}

// Bytes waiting to be read on `fd`.
int Pending(int fd) {
  int n = 0;
  ::ioctl(fd, FIONREAD, &n);
  return n;
}

// Limits no test reaches: whatever ends a connection is not a time-out.
StatusServerLimits Patient() {
  return {.request_read = 60s, .reply_write = 60s, .close_wait = 60s};
}

class UnixServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    status::AppStatus::Instance().ResetForTest();
    logger::SetHideTime(true);
  }
  void TearDown() override { status::AppStatus::Instance().ResetForTest(); }

  std::shared_ptr<UnixServer> Start(const base::ContextPtr& ctx, const StatusServerLimits& limits = {}) {
    auto server = UnixServer::Listen(logger::Parameterized("Sync"), ctx, path_, limits);
    EXPECT_TRUE(server) << server.error().Message();
    return server ? *server : nullptr;
  }

  LogCapture log_;
  TempDir dir_;
  std::string path_ = dir_.File("status.sock");
};

TEST_F(UnixServerTest, AnswersStatusAndStopsWithItsContext) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  status::AppStatus::Instance().SetOnSync();
  for (int i = 1; i <= 6; ++i) {
    status::AppStatus::Instance().AddSync(util::ZonedTime::Now(), static_cast<std::uint32_t>(i),
                                           i == 6 ? base::Error::New("unauthorized") : base::Error{}, "id");
  }
  auto server = Start(ctx);
  ASSERT_TRUE(server);
  EXPECT_TRUE(std::filesystem::exists(path_));

  auto status = RequestStatus(ctx, path_);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_TRUE(status->is_running);
  ASSERT_TRUE(status->syncs);
  ASSERT_EQ(status->syncs->size(), 5u);
  EXPECT_EQ(status->syncs->front().count, 2u);
  EXPECT_EQ(status->syncs->back().err, "unauthorized");

  cancel();
  server->Wait();
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_NE(log_.Text().find("[INFO] Sync.UnixServer.NewUnixServer: unix server is started on [" + path_ + "]"),
            std::string::npos);
  EXPECT_NE(log_.Text().find("[INFO] Sync.UnixServer.NewUnixServer: unix server is stopped on [" + path_ + "]"),
            std::string::npos)
      << log_.Text();
  // Nothing listens any more and no file is left: not running.
  auto after = RequestStatus(base::Background(), path_);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->is_running);
}

// Closing a Unix socket with the client's bytes unread resets the client's
// end, so bytes after the request, sent with it or while the reply comes,
// must not cost the client its clean end of stream.
TEST_F(UnixServerTest, EveryReplyEndsWithACleanEndOfStream) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto server = Start(ctx);
  ASSERT_TRUE(server);
  struct Case {
    std::string name;
    std::string request;
    std::string later;  // sent once the reply has begun to arrive
    std::string_view want;
  };
  const Case cases[] = {
      {"zero byte", std::string(1, '\0'), "", kInvalidRequest},
      {"unknown byte", "\x02", "", kInvalidRequest},
      {"status request", "\x01", "", kZeroStatus},
      {"status request with more bytes in the same write", "\x01\x01\x05 trailing bytes", "", kZeroStatus},
      {"status request, more bytes during the reply", "\x01", std::string(3000, 'x'), kZeroStatus},
      {"unknown byte, more bytes during the reply", "\x02", std::string(3000, 'x'), kInvalidRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = ConnectUnix(path_);
    ASSERT_GE(fd, 0);
    Send(fd, c.request);
    if (!c.later.empty()) {
      ASSERT_TRUE(Eventually([&] { return Pending(fd) > 0; }, 10s));
      Send(fd, c.later);
    }
    auto end = ReadUntilEnd(fd);
    EXPECT_EQ(end.data, c.want);
    EXPECT_EQ(end.err, 0) << std::strerror(end.err);
    ::close(fd);
  }
  EXPECT_NE(log_.Text().find("[INFO] Sync.UnixServer.income: invalid incoming request"), std::string::npos);
}

TEST_F(UnixServerTest, StalledClientIsDroppedAtTheLimitOfItsStage) {
  struct Case {
    std::string name;
    std::string request;
    bool huge_reply;
    StatusServerLimits limits;
    std::string want_log;
  };
  const Case cases[] = {
      {"connects and never asks", "", false, {.request_read = 200ms},
       "[ERRO] Sync.UnixServer.income.Read: read unix " + path_ + ": no request within 0.2s"},
      {"asks and never reads", "\x01", true, {.reply_write = 200ms},
       "[ERRO] Sync.UnixServer.income.Write: write unix " + path_ + ": the client took no reply within 0.2s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status::AppStatus::Instance().ResetForTest();
    if (c.huge_reply) RecordARunWithAHugeError();
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto server = Start(ctx, c.limits);
    ASSERT_TRUE(server);
    int fd = ConnectUnix(path_);
    ASSERT_GE(fd, 0);
    Send(fd, c.request);
    EXPECT_TRUE(Eventually([&] { return log_.Text().find(c.want_log) != std::string::npos; }, 10s)) << log_.Text();
    ReadUntilEnd(fd);  // ends: the server has closed its end
    ::close(fd);
    // The server goes on answering others (with a short reply, which no
    // short limit can cut).
    status::AppStatus::Instance().ResetForTest();
    auto status = RequestStatus(ctx, path_);
    EXPECT_TRUE(status) << status.error().Message();
  }
}

// Stopping the service must not wait for its clients, whatever stage their
// connection is in: the service stops on SIGTERM at once.
TEST_F(UnixServerTest, StopClosesEveryOpenConnectionAtOnce) {
  struct Case {
    std::string name;
    std::string request;
    bool huge_reply;
    bool reads_reply;
  };
  const Case cases[] = {
      {"connects and never asks", "", false, false},
      {"asks and never reads", "\x01", true, false},
      {"reads the reply and keeps the connection", "\x01", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status::AppStatus::Instance().ResetForTest();
    if (c.huge_reply) RecordARunWithAHugeError();
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto server = Start(ctx, Patient());
    ASSERT_TRUE(server);
    int fd = ConnectUnix(path_);
    ASSERT_GE(fd, 0);
    Send(fd, c.request);
    if (c.huge_reply) {
      ASSERT_TRUE(Eventually([&] { return Pending(fd) > 0; }, 10s));  // the reply has begun
    }
    if (c.reads_reply) {
      ASSERT_EQ(ReadUntilEnd(fd).data, kZeroStatus);
    }
    // Another client is served after this one was accepted.
    ASSERT_TRUE(RequestStatus(base::Background(), path_));

    cancel();
    auto waited = std::async(std::launch::async, [&] { server->Wait(); });
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(std::filesystem::exists(path_));
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 0), 1);
    EXPECT_NE(p.revents & POLLHUP, 0) << "the client's connection is still open";
    ::close(fd);
  }
}

// Fills the process's descriptor table until the object goes: lowers the
// soft RLIMIT_NOFILE to just above the highest open descriptor and takes
// every free one below it. Both are undone on destruction.
class FullDescriptorTable {
 public:
  FullDescriptorTable() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    fillers_.reserve(static_cast<std::size_t>(highest) + 1);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest) + 1;
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
    full_ = errno == EMFILE;
  }
  ~FullDescriptorTable() {
    for (int fd : fillers_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool Full() const { return full_; }

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
  bool full_ = false;
};

TEST_F(UnixServerTest, RunningOutOfDescriptorsPausesAcceptingButDoesNotEndIt) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto server = Start(ctx);
  ASSERT_TRUE(server);
  const std::string accept_error =
      "[ERRO] Sync.UnixServer.NewUnixServer.Accept: accept unix " + path_ + ": accept: Too many open files";

  // UBSan's vptr check takes a pipe the first time it meets a type, which a
  // full table refuses (and the check then fails). So what runs while it is
  // full, the logging of the accept error above all, runs once before.
  AcceptBackoff(kStatusAcceptErrorPause, path_, logger::Parameterized("Rehearsal")).RetryAtOnce(EMFILE, {});
  ASSERT_NE(log_.Text().find("Rehearsal"), std::string::npos);

  // Made before the table fills; connecting takes no descriptor of ours.
  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
  {
    FullDescriptorTable full;
    ASSERT_TRUE(full.Full());
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    Send(client, "\x01");
    ASSERT_TRUE(Eventually([&] { return log_.Text().find(accept_error) != std::string::npos; }, 10s)) << log_.Text();
    // Several more tries fail while the table stays full.
    std::this_thread::sleep_for(5 * kStatusAcceptErrorPause);
  }

  // The waiting client is served once a descriptor is free.
  auto end = ReadUntilEnd(client);
  ::close(client);
  EXPECT_EQ(end.data, kZeroStatus);
  EXPECT_EQ(end.err, 0) << std::strerror(end.err);
  EXPECT_EQ(Count(log_.Text(), accept_error), 1u) << log_.Text();
  EXPECT_NE(log_.Text().find("[INFO] Sync.UnixServer.NewUnixServer.Accept: accepting on [" + path_ + "] again after "),
            std::string::npos)
      << log_.Text();
  EXPECT_TRUE(std::filesystem::exists(path_));
  auto status = RequestStatus(ctx, path_);
  EXPECT_TRUE(status) << status.error().Message();
}

// Clients that have asked hold their slots until they close (or their close
// wait ends): beyond the cap the next one waits in the backlog.
TEST_F(UnixServerTest, ClientsBeyondTheCapWaitInTheBacklog) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  StatusServerLimits limits = Patient();
  limits.max_connections = 2;
  auto server = Start(ctx, limits);
  ASSERT_TRUE(server);
  // Two clients read their replies and keep their connections open.
  int first = ConnectUnix(path_);
  int second = ConnectUnix(path_);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  for (int fd : {first, second}) {
    Send(fd, "\x01");
    ASSERT_EQ(ReadUntilEnd(fd).data, kZeroStatus);
  }

  std::atomic<bool> answered{false};
  std::jthread third([&] {
    auto status = RequestStatus(ctx, path_);
    EXPECT_TRUE(status) << status.error().Message();
    answered = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(answered) << "served beyond the cap";
  ::close(first);  // frees a slot
  EXPECT_TRUE(Eventually([&] { return answered.load(); }, 10s));
  ::close(second);
}

bool ClosedByTheServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN)) != 0;
}

// Clients that connect and send nothing, far more of them than there are
// slots and under limits that never drop them for their silence, do not
// keep a client that asks from its answer: each newer client takes the slot
// of the one silent longest.
TEST_F(UnixServerTest, SilentClientsNeverDelayAClientThatAsks) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto server = Start(ctx, Patient());
  ASSERT_TRUE(server);
  std::vector<int> silent;
  for (std::size_t i = 0; i < 3 * kMaxStatusConnections; ++i) {
    silent.push_back(ConnectUnix(path_));
    ASSERT_GE(silent.back(), 0);
  }
  auto status = RequestStatus(ctx, path_);
  ASSERT_TRUE(status) << status.error().Message();
  // Answered while the newest silent clients still hold their slots.
  const auto open = std::count_if(silent.begin(), silent.end(), [](int fd) { return !ClosedByTheServer(fd); });
  EXPECT_EQ(open, static_cast<long>(kMaxStatusConnections) - 1);
  for (std::size_t i = silent.size() - (kMaxStatusConnections - 1); i < silent.size(); ++i) {
    EXPECT_FALSE(ClosedByTheServer(silent[i])) << "silent client " << i;
  }
  EXPECT_NE(log_.Text().find("[ERRO] Sync.UnixServer.income.Read: read unix " + path_ +
                             ": no request yet, dropped for a newer client"),
            std::string::npos);
  for (int fd : silent) ::close(fd);

  // Silent clients that keep coming back, hundreds at a time.
  std::atomic<bool> done{false};
  std::jthread flood([&] {
    std::deque<int> held;
    while (!done) {
      const int fd = ConnectUnix(path_);
      if (fd >= 0) held.push_back(fd);
      if (held.size() > 300 || (fd < 0 && !held.empty())) {
        ::close(held.front());
        held.pop_front();
      }
    }
    for (int fd : held) ::close(fd);
  });
  for (int i = 0; i < 20; ++i) {
    auto asked = RequestStatus(ctx, path_);
    EXPECT_TRUE(asked) << i << ": " << asked.error().Message();
  }
  done = true;
}

TEST_F(UnixServerTest, ManyConcurrentClientsBeyondTheCap) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto server = Start(ctx);
  ASSERT_TRUE(server);
  constexpr int kClients = static_cast<int>(kMaxStatusConnections) + 16;
  constexpr int kRequestsEach = 3;
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&] {
        for (int j = 0; j < kRequestsEach; ++j) {
          if (RequestStatus(ctx, path_)) ++ok;
        }
      });
    }
    for (int i = 0; i < 20; ++i) status::AppStatus::Instance().AddSync(util::ZonedTime::Now(), 1, {}, "id");
  }
  EXPECT_EQ(ok.load(), kClients * kRequestsEach);
  cancel();
  server->Wait();
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(UnixServerTest, ListenFailsOnALeftoverFile) {
  dir_.Write("status.sock", "left by an earlier process");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto server = UnixServer::Listen(logger::Parameterized("Sync"), ctx, path_);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().Message(), "listen unix " + path_ + ": bind: Address already in use");
  EXPECT_NE(log_.Text().find("[ERRO] Sync.UnixServer.NewUnixServer.net.Listen: listen unix "), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(path_));  // not removed
}

// What is found at the socket path at start: a socket that a dead process left
// is taken over; a live one, a file or a directory is never touched.
TEST_F(UnixServerTest, StartTakesOverOnlyASocketNobodyAcceptsOn) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  status::AppStatus::Instance().SetOnSync();
  {
    // Bound, listened on and closed without removing its file, as by a crash.
    int dead = testing::ListenUnix(path_, 1);
    ASSERT_GE(dead, 0);
    ::close(dead);
  }
  ASSERT_TRUE(std::filesystem::is_socket(path_));
  auto server = Start(ctx);
  ASSERT_TRUE(server);
  auto status = RequestStatus(ctx, path_);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_TRUE(status->is_running);
  EXPECT_NE(log_.Text().find("removed the socket file [" + path_ + "] left by a process that is gone"),
            std::string::npos);

  // The live server's socket is not taken from it.
  auto second = UnixServer::Listen(logger::Parameterized("Sync"), ctx, path_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "listen unix " + path_ + ": bind: Address already in use");
  EXPECT_TRUE(RequestStatus(ctx, path_)->is_running);

  // Nor is a directory.
  const std::string dir_path = dir_.File("a-directory");
  std::filesystem::create_directory(dir_path);
  auto on_dir = UnixServer::Listen(logger::Parameterized("Sync"), ctx, dir_path);
  ASSERT_FALSE(on_dir);
  EXPECT_TRUE(std::filesystem::is_directory(dir_path));
}

// Only root may connect, whatever umask the service was started with.
TEST_F(UnixServerTest, SocketFileIsForItsOwnerOnly) {
  const mode_t old_mask = ::umask(0);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto server = Start(ctx);
  ::umask(old_mask);
  ASSERT_TRUE(server);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(UnixServerTest, DroppedServerStopsAndRemovesItsFile) {
  int idle = -1;
  {
    auto server = Start(base::Background(), Patient());
    ASSERT_TRUE(server);
    idle = ConnectUnix(path_);
    ASSERT_GE(idle, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(path_));
  ::close(idle);
}

}  // namespace
}  // namespace krel::status
