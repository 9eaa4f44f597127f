#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace krel::testing {

class TestCertificates;

// One part of a multipart request, as the server's own parser saw it.
struct RecordedPart {
  std::string field;
  std::string file_name;
  std::string content_type;
  std::string bytes;  // the raw content, byte for byte
  // What the envelope opener made of `bytes`, when one was set.
  std::optional<base::Result<std::string>> opened;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  // As cpp-httplib parsed them, in arrival order; it drops a header whose
  // value is empty (RawListener shows the raw bytes).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                                           // empty for multipart requests
  std::vector<RecordedPart> parts;

  // The first value of header `name` (any letter case); nothing when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

struct Answer {
  int status = 200;
  std::string body = R"({"status":"ok"})";
  std::string content_type = "application/json";
};

// A stand-in for the Krel integration API on 127.0.0.1: a real HTTP (or
// HTTPS) server on a free port that records every request and answers with
// what the test chose. It listens from construction until Stop or
// destruction.
class FakeIntegrationAPI {
 public:
  // Plain HTTP.
  FakeIntegrationAPI();
  // HTTPS with the server certificate of `certs` (which must outlive the
  // server's start).
  explicit FakeIntegrationAPI(const TestCertificates& certs);
  ~FakeIntegrationAPI();
  FakeIntegrationAPI(const FakeIntegrationAPI&) = delete;
  FakeIntegrationAPI& operator=(const FakeIntegrationAPI&) = delete;

  void Stop();

  int Port() const;
  // "http://127.0.0.1:<port><path>" (https for a TLS server).
  std::string URL(std::string_view path = "/") const;

  // Which answer a request gets: the oldest queued one, else the one set for
  // its path, else the default (200 with {"status":"ok"}).
  void QueueAnswer(Answer answer);
  void SetAnswer(const std::string& path, Answer answer);
  void SetDefaultAnswer(Answer answer);
  // While on, requests are recorded and then held without any reply until the
  // server stops: a server that never answers.
  void SetNeverAnswer(bool on);

  // Hook for tests that send encrypted envelopes: applied to every part's
  // bytes, its outcome kept in RecordedPart::opened.
  using EnvelopeOpener = std::function<base::Result<std::string>(std::string_view bytes)>;
  void SetEnvelopeOpener(EnvelopeOpener opener);

  std::vector<RecordedRequest> Requests() const;
  std::size_t RequestCount() const;
  // Waits until `count` requests were recorded; false when `limit` passed
  // first. For synchronising with a request in flight, not for timing.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace krel::testing
