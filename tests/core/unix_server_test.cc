/*
 * The tests run a status server on a Unix socket in a temporary directory and check its replies,
 * its log lines and the life of its socket file. Requests reach the server through RequestStatus
 * or as raw bytes on a connected descriptor. What it reports comes from the process-wide
 * AppStatus, which the fixture resets before and after each test. The server ends when its context
 * is cancelled or its owner is destroyed, and its socket file goes with it.
 */
#include "core/unix_server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/status_client.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/unix_socket.h"

namespace krel::core {
namespace {

using krel::testing::LogCapture;
using krel::testing::TempDir;
using krel::testing::ConnectUnix;
using krel::testing::ReadToEnd;
using namespace std::chrono_literals;

config::General ConfigAt(const std::string& path, const base::ContextPtr& ctx) {
  config::General g;
  g.Params.UnixSockPath = path;
  g.ctx = ctx;
  return g;
}

class UnixServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    metrics::AppStatus::Instance().ResetForTest();
    logger::SetHideTime(true);
  }
  void TearDown() override { metrics::AppStatus::Instance().ResetForTest(); }

  // path_ is built from dir_ in its initialiser, so dir_ must stay declared before it.
  LogCapture log_;
  TempDir dir_;
  std::string path_ = dir_.File("status.sock");
};

TEST_F(UnixServerTest, AnswersStatusAndStopsWithItsContext) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  metrics::AppStatus::Instance().SetOnSync();
  // Six syncs go in with counts 1 to 6, but the reply holds five: the oldest is dropped, so the
  // front has count 2 and the back is the sixth, the one with the error.
  for (int i = 1; i <= 6; ++i) {
    metrics::AppStatus::Instance().AddSync(util::ZonedTime::Now(), static_cast<std::uint32_t>(i),
                                           i == 6 ? base::Error::New("unauthorized") : base::Error{}, "id");
  }
  auto server = UnixServer::NewUnixServer(logger::Parameterized("Sync"), ConfigAt(path_, ctx));
  ASSERT_TRUE(server) << server.error().Message();
  EXPECT_TRUE(std::filesystem::exists(path_));

  auto status = RequestStatus(base::Background(), path_);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_TRUE(status->IsRunning);
  ASSERT_TRUE(status->Syncs);
  ASSERT_EQ(status->Syncs->size(), 5u);
  EXPECT_EQ(status->Syncs->front().Count, 2u);
  EXPECT_EQ(status->Syncs->back().Err, "unauthorized");

  // Cancelling only asks the server to stop. Wait must return before the checks below, or they
  // would race the removal of the file and the "stopped" log line.
  cancel();
  (*server)->Wait();
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_NE(log_.Text().find("[INFO] Sync.UnixServer.NewUnixServer: unix server is started on [" + path_ + "]"),
            std::string::npos);
  EXPECT_NE(log_.Text().find("[INFO] Sync.UnixServer.NewUnixServer: unix server is stopped on [" + path_ + "]"),
            std::string::npos)
      << log_.Text();
  // Nothing listens any more and no file is left: not running.
  auto after = RequestStatus(base::Background(), path_);
  // A missing socket file is a successful answer that says "not running", not an error.
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->IsRunning);
}

TEST_F(UnixServerTest, RawProtocol) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto server = UnixServer::NewUnixServer(logger::Parameterized("Sync"), ConfigAt(path_, ctx));
  ASSERT_TRUE(server);
  struct Case {
    std::string request;
    std::string want;
  };
  // The zero byte needs the (1, '\0') constructor, since a "\0" literal would give an empty
  // string. The third request is answered despite its extra bytes; it reports is_running false
  // because SetUp reset the status and this test never calls SetOnSync.
  const Case cases[] = {
      {std::string(1, '\0'), R"({"err":"invalid incoming request"})"},
      {"\x02", R"({"err":"invalid incoming request"})"},
      {"\x01\x01\x05 trailing bytes", R"({"app_status":{"is_running":false,"start_at":"0001-01-01T00:00:00Z","syncs":null}})"},
  };
  for (const Case& c : cases) {
    int fd = ConnectUnix(path_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, c.request.data(), c.request.size()), static_cast<ssize_t>(c.request.size()));
    EXPECT_EQ(ReadToEnd(fd), c.want);
    ::close(fd);
  }
  EXPECT_NE(log_.Text().find("[INFO] Sync.UnixServer.income: invalid incoming request"), std::string::npos);
}

TEST_F(UnixServerTest, SilentClientIsDroppedAfterTheReadTimeout) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto server = UnixServer::NewUnixServer(logger::Parameterized("Sync"), ConfigAt(path_, ctx));
  ASSERT_TRUE(server);
  int fd = ConnectUnix(path_);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadToEnd(fd), "");  // the server closes without a reply
  ::close(fd);
  EXPECT_NE(log_.Text().find("[ERRO] Sync.UnixServer.income.Read: "), std::string::npos) << log_.Text();
  // A live server still answers others.
  EXPECT_TRUE(RequestStatus(base::Background(), path_));
}

TEST_F(UnixServerTest, ListenFailsOnALeftoverFile) {
  // An ordinary file at the path is enough to make bind fail with "Address already in use"; no
  // other server has to be listening.
  dir_.Write("status.sock", "left by an earlier process");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto server = UnixServer::NewUnixServer(logger::Parameterized("Sync"), ConfigAt(path_, ctx));
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().Message(), "listen unix " + path_ + ": bind: Address already in use");
  EXPECT_NE(log_.Text().find("[ERRO] Sync.UnixServer.NewUnixServer.net.Listen: listen unix "), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(path_));  // not removed
}

TEST_F(UnixServerTest, ManyConcurrentClients) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto server = UnixServer::NewUnixServer(logger::Parameterized("Sync"), ConfigAt(path_, ctx));
  ASSERT_TRUE(server);
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        if (RequestStatus(base::Background(), path_)) ++ok;
      }
    });
  }
  // Syncs are added while the 16 clients ask 10 times each, so the status is written and read at
  // once. All 160 requests must still succeed.
  for (int i = 0; i < 20; ++i) metrics::AppStatus::Instance().AddSync(util::ZonedTime::Now(), 1, {}, "id");
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 160);
  cancel();
  (*server)->Wait();
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(UnixServerTest, DroppedServerStopsAndRemovesItsFile) {
  {
    // The background context is never cancelled, so only the destruction of the result at the end
    // of this block can stop the server.
    auto server = UnixServer::NewUnixServer(logger::Parameterized("Sync"), ConfigAt(path_, base::Background()));
    ASSERT_TRUE(server);
  }
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace krel::core
