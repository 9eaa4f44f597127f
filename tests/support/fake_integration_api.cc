/*
 * Plays the integration's HTTP server on a loopback port, with or without TLS, and records what
 * clients send. The server handles requests on its own threads while the test sets answers and
 * reads recordings from another, so the shared state in Impl is guarded by one mutex. A condition
 * variable wakes tests that wait for requests and handlers that are being held. Each request is
 * recorded first and answered afterwards.
 */
#include "support/fake_integration_api.h"

#include <httplib.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <thread>

#include "support/eventually.h"
#include "support/test_certificates.h"

namespace krel::testing {

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Header names are compared without regard to case. The length check comes first because
    // strncasecmp looks at only that many characters and would accept a mere prefix. With repeated
    // headers the first match is returned.
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

struct FakeIntegrationAPI::Impl {
  std::unique_ptr<httplib::Server> server;
  std::string scheme;
  int port = 0;
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;  // a request was recorded, or holding ended
  std::vector<RecordedRequest> requests;
  std::deque<Answer> queue;
  std::map<std::string, Answer> by_path;
  Answer default_answer;
  bool never_answer = false;
  bool stopping = false;
  EnvelopeOpener opener;

  void Handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    for (const auto& [key, value] : req.headers) rec.headers.emplace_back(key, value);
    rec.body = req.body;
    EnvelopeOpener open;
    {
      // The opener is copied under the lock but runs without it, so a slow one does not block
      // other requests or the test's own calls.
      std::lock_guard lock(mu);
      open = opener;
    }
    for (const auto& [field, file] : req.files) {
      RecordedPart part{file.name, file.filename, file.content_type, file.content, std::nullopt};
      if (open) part.opened = open(part.bytes);
      rec.parts.push_back(std::move(part));
    }

    std::unique_lock lock(mu);
    // Recording comes before any holding, so WaitForRequests can return while the client still
    // waits for its answer.
    requests.push_back(std::move(rec));
    cv.notify_all();
    if (never_answer) {
      // SetNeverAnswer(false) lets held requests go on to their normal answer, while Stop ends
      // them with 503.
      cv.wait(lock, [this] { return stopping || !never_answer; });
      if (stopping) {
        res.status = 503;
        return;
      }
    }
    // A queued answer comes first and is used once, by whichever request arrives next, whatever
    // its path. Then comes the answer set for the exact path, which stays in place, and last the
    // default.
    Answer answer = default_answer;
    if (!queue.empty()) {
      answer = std::move(queue.front());
      queue.pop_front();
    } else if (auto it = by_path.find(req.path); it != by_path.end()) {
      answer = it->second;
    }
    res.status = answer.status;
    res.set_content(answer.body, answer.content_type.c_str());
  }

  void Start() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    // Binding happens before the thread starts, so the port is known, and connections can queue,
    // by the time the accept loop runs.
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("fake integration API: cannot bind to loopback");
    thread = std::thread([this] { server->listen_after_bind(); });
    // Stop before the accept loop runs would be missed by the server and
    // leave the thread running.
    if (!Eventually([this] { return server->is_running(); })) {
      std::fprintf(stderr, "fake integration API: the server thread did not start listening\n");
      // An exception would not help here: unwinding would destroy a std::thread that is still
      // joinable, which ends the process as well.
      std::abort();
    }
  }
};

FakeIntegrationAPI::FakeIntegrationAPI() : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  impl_->scheme = "http";
  impl_->Start();
}

FakeIntegrationAPI::FakeIntegrationAPI(const TestCertificates& certs) : impl_(std::make_unique<Impl>()) {
  auto server =
      std::make_unique<httplib::SSLServer>(certs.server_cert_file().c_str(), certs.server_key_file().c_str());
  // The check needs the concrete SSLServer type, so it is made before the pointer moves into the
  // base-class member. A certificate or key that cannot be loaded shows up here.
  if (!server->is_valid()) throw std::runtime_error("fake integration API: TLS set-up failed");
  impl_->server = std::move(server);
  impl_->scheme = "https";
  impl_->Start();
}

FakeIntegrationAPI::~FakeIntegrationAPI() { Stop(); }

void FakeIntegrationAPI::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    // Held handlers must be released before the join, because the server thread does not finish
    // while one of them still waits. The joinable check makes a second call, such as the
    // destructor's after an explicit Stop, do nothing.
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  if (impl_->thread.joinable()) {
    impl_->server->stop();
    impl_->thread.join();
  }
}

int FakeIntegrationAPI::Port() const { return impl_->port; }

std::string FakeIntegrationAPI::URL(std::string_view path) const {
  return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void FakeIntegrationAPI::QueueAnswer(Answer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->queue.push_back(std::move(answer));
}

void FakeIntegrationAPI::SetAnswer(const std::string& path, Answer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->by_path[path] = std::move(answer);
}

void FakeIntegrationAPI::SetDefaultAnswer(Answer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->default_answer = std::move(answer);
}

void FakeIntegrationAPI::SetNeverAnswer(bool on) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->never_answer = on;
  }
  impl_->cv.notify_all();
}

void FakeIntegrationAPI::SetEnvelopeOpener(EnvelopeOpener opener) {
  std::lock_guard lock(impl_->mu);
  impl_->opener = std::move(opener);
}

std::vector<RecordedRequest> FakeIntegrationAPI::Requests() const {
  // The result is a copy taken under the lock, so requests arriving later do not change it.
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::size_t FakeIntegrationAPI::RequestCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests.size();
}

bool FakeIntegrationAPI::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  // `count` is the total since the server was created, not the number of new requests. If that
  // many are already recorded it returns true at once, and on timeout it returns false.
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
}

}  // namespace krel::testing
