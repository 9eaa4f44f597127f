#include "transport/http_client.h"

#include "transport/env_proxy.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "constant/constant.h"
#include "transport/url_text.h"
#include "net/context_wait.h"

namespace krel::transport {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "Post", "Get": how an error names the request it belongs to.
std::string OperationName(const std::string& method) {
  std::string out;
  for (char c : method) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// A header value may not break the request's framing: no control characters
// but the horizontal tab.
bool ValidHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  }
  return true;
}

// What curl's callbacks see of one transfer.
struct Transfer {
  const base::Context* ctx = nullptr;
  bool skip_error_body = false;
  bool keep_body = true;
  const Limits* limits = nullptr;
  long status = 0;            // of the latest status line
  bool headers_done = false;  // a final (non-1xx) status line and its headers arrived
  base::Clock::time_point headers_at{};
  std::size_t body_bytes = 0;  // of the final reply, kept or not
  std::string body;
  std::string error_body;  // the start of the body of a reply of 300 or more
  bool error_body_cut = false;
  // Why a callback ended the transfer, when a limit of the request did.
  std::string limit_error;
};

size_t OnHeader(char* data, size_t size, size_t count, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->headers_done = false;
    t->status = 0;
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      std::from_chars(rest.data(), rest.data() + rest.size(), t->status);
    }
  } else if ((line == "\r\n" || line == "\n") && t->status >= 200) {
    t->headers_done = true;
    t->headers_at = base::Clock::now();
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const size_t n = size * count;
  if (n > t->limits->max_reply_body_bytes - t->body_bytes) {
    // Returning less than was given ends the transfer here.
    t->limit_error = ReplyTooLargeText(*t->limits);
    return 0;
  }
  t->body_bytes += n;
  if (t->keep_body && t->status < 300) t->body.append(data, n);
  if (t->status >= 300) {
    const std::size_t room = kErrorBodyKeep - t->error_body.size();
    t->error_body.append(data, std::min(n, room));
    if (n > room) t->error_body_cut = true;
    // Returning less than was given ends the transfer here.
    if (t->skip_error_body && t->error_body_cut) return 0;
  }
  return n;
}

// A request that skips error bodies has waited long enough for the start of
// one: what came is what the error quotes.
bool ErrorBodyWaitOver(const Transfer& t, base::Clock::time_point now) {
  return t.skip_error_body && t.headers_done && t.status >= 300 && now - t.headers_at >= kErrorBodyWait;
}

// Called often while data moves and about once a second while it does not;
// with the context's event in the wait it ends a cancelled transfer at once.
int OnProgress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(userp)->ctx->Done() ? 1 : 0;
}

// The keep-alive probe count and the limit on unacknowledged data have no
// curl option of their own in the libcurl we build against.
int OnSocket(void*, curl_socket_t fd, curlsocktype purpose) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  int probes = kKeepAliveProbes;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  unsigned int user_timeout_ms =
      static_cast<unsigned int>(std::chrono::milliseconds(kUnacknowledgedTimeout).count());
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
  return CURL_SOCKOPT_OK;
}

const char* NonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

// libcurl would otherwise use the bundle path compiled into it and ignore the
// variables that every other OpenSSL program honours. A configured CA file
// replaces every root for the server, the directory compiled into libcurl
// included; a proxy is still checked against the system's roots.
void SetTrustedRoots(CURL* h, const std::string& trusted_ca_pem) {
  const char* file = NonEmptyEnv("SSL_CERT_FILE");
  const char* dir = NonEmptyEnv("SSL_CERT_DIR");
  if (!trusted_ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(trusted_ca_pem.data()), trusted_ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  } else {
    if (file) curl_easy_setopt(h, CURLOPT_CAINFO, file);
    if (dir) curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  }
  if (file) curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, file);
  if (dir) curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, dir);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
}

void SetTimeouts(CURL* h) {
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kConnectTimeout).count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(kKeepAliveIdle.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(kKeepAliveInterval.count()));
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, OnSocket);
}

// Everything sent and received so far: headers, request body and reply body.
std::uint64_t BytesMoved(CURL* h) {
  curl_off_t sent = 0, received = 0;
  long header_bytes = 0;
  curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent);
  curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &received);
  curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &header_bytes);
  return static_cast<std::uint64_t>(sent) + static_cast<std::uint64_t>(received) +
         static_cast<std::uint64_t>(header_bytes);
}

// "Name: value"; curl drops a header written with an empty value that way,
// so an empty one is written "Name;".
std::string HeaderLine(const Header& h) { return h.value.empty() ? h.name + ";" : h.name + ": " + h.value; }


// An error for a request that got no reply: the operation, the URL without
// its password, and why.
base::Error RequestFailure(const Request& req, std::string_view reason, const base::Error& cause = {}) {
  std::string text = fmt::format("{} \"{}\": {}", OperationName(req.method), RedactedURL(req.url), reason);
  return cause ? base::Error::Wrap(std::move(text), cause) : base::Error::New(std::move(text));
}

// Why the request may not be sent at all; empty when it may.
std::string InvalidHeader(const Request& req) {
  for (const Header& h : req.headers) {
    // The value is never shown: it may be the token.
    if (!ValidHeaderName(h.name)) return fmt::format("invalid header field name \"{}\"", h.name);
    if (!ValidHeaderValue(h.value)) return fmt::format("invalid header field value for \"{}\"", h.name);
  }
  return {};
}

// Both options are always set, so libcurl never reads the environment itself:
// its rules differ (ALL_PROXY, upper-case HTTP_PROXY ignored).
void SetProxy(CURL* h, const Request& req, const std::optional<std::string>& proxy) {
  EnvProxy env_proxy;
  if (proxy) {
    env_proxy.proxy = *proxy;  // takes every host: NO_PROXY does not apply
  } else if (auto scheme = URLScheme(req.url, false)) {
    env_proxy = ProxyFromEnvironment(*scheme);
  }
  curl_easy_setopt(h, CURLOPT_PROXY, env_proxy.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, env_proxy.no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

// Where libcurl stands in a file part's content, which it reads in place:
// curl_mime_data would copy a package of megabytes into the form first.
struct ContentCursor {
  std::string_view content;
  std::size_t at = 0;
};

std::size_t ReadContent(char* buffer, std::size_t size, std::size_t nitems, void* arg) {
  auto* cursor = static_cast<ContentCursor*>(arg);
  const std::size_t n = std::min(size * nitems, cursor->content.size() - cursor->at);
  std::memcpy(buffer, cursor->content.data() + cursor->at, n);
  cursor->at += n;
  return n;
}

// libcurl goes back when it sends the body again (a redirect, a connection
// that closed before the request went).
int SeekContent(void* arg, curl_off_t offset, int origin) {
  auto* cursor = static_cast<ContentCursor*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > cursor->content.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  cursor->at = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

void FreeContentCursor(void* arg) { delete static_cast<ContentCursor*>(arg); }

// `req.form` as libcurl's form in `form`, which the caller keeps until the
// transfer is over; false when memory ran out. The content is read where
// the caller keeps it.
bool SetForm(CURL* h, const FormFile& file, MimePtr& form) {
  form.reset(curl_mime_init(h));
  curl_mimepart* part = form ? curl_mime_addpart(form.get()) : nullptr;
  if (part == nullptr || curl_mime_name(part, file.field.c_str()) != CURLE_OK ||
      curl_mime_filename(part, file.file_name.c_str()) != CURLE_OK ||
      curl_mime_type(part, "application/octet-stream") != CURLE_OK) {
    return false;
  }
  auto* cursor = new ContentCursor{file.content};
  // Freed with the part; the call fails only without a part.
  if (curl_mime_data_cb(part, static_cast<curl_off_t>(file.content.size()), ReadContent, SeekContent,
                        FreeContentCursor, cursor) != CURLE_OK) {
    return false;
  }
  return curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get()) == CURLE_OK;
}

// The body is not copied: `req` outlives the transfer. False when memory
// ran out.
bool SetMethod(CURL* h, const Request& req, MimePtr& form) {
  if (req.method == "POST" && req.form) return SetForm(h, *req.form, form);
  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  return true;
}

// The header lines of `req`, which curl reads from `headers` for as long as
// the transfer lasts; false when memory ran out.
bool SetHeaders(CURL* h, const Request& req, SlistPtr& headers) {
  auto append = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  bool headers_ok = true;
  for (const Header& hd : req.headers) headers_ok = headers_ok && append(HeaderLine(hd));
  // The body is sent straight away instead of first asking the server with
  // "Expect: 100-continue", which not every server or proxy answers.
  headers_ok = headers_ok && append("Expect:");
  if (!headers_ok) return false;
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  return true;
}

// Points curl's callbacks at `t`.
void SetCallbacks(CURL* h, Transfer& t) {
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
}

// Everything the handle needs for `req`; curl writes its error text to
// `errbuf` and reads the header lines from `headers` and a form body from
// `form`, all kept by the caller until the transfer is over. False when
// memory ran out.
bool ConfigureHandle(CURL* h, const Request& req, const std::optional<std::string>& proxy,
                     const std::string& trusted_ca_pem, Transfer& t, char* errbuf, SlistPtr& headers,
                     MimePtr& form) {
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  const std::string user_agent = fmt::format("krel-ad-connector/{}", constant::AppVersion);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  SetTimeouts(h);
  SetTrustedRoots(h, trusted_ca_pem);
  SetProxy(h, req, proxy);
  if (!SetMethod(h, req, form) || !SetHeaders(h, req, headers)) return false;
  SetCallbacks(h, t);
  return true;
}

// How the transfer loop ended, besides what the callbacks wrote in the
// Transfer.
struct TransferEnd {
  bool finished = false;  // curl reported the transfer done, with `result`
  CURLcode result = CURLE_OK;
  std::string multi_error;  // the multi interface itself failed
};

// Runs the transfer of `h`, already added to `multi`, until it ends, the
// context of `req` ends or a time limit of `req` passes (then named in
// t.limit_error).
TransferEnd RunTransfer(CURLM* multi, CURL* h, const Request& req, Transfer& t, base::Clock::time_point start) {
  TransferEnd end;
  // Readable once the context ends: curl's poll watches it beside the
  // transfer's sockets, so an ended context ends the wait at once.
  const std::unique_ptr<net::ContextEvent> ended = net::ContextEvent::Watch(req.ctx);
  if (!ended) {
    end.multi_error = fmt::format("eventfd: {}", std::strerror(errno));
    curl_multi_remove_handle(multi, h);
    return end;
  }
  curl_waitfd ended_fd{ended->Fd(), CURL_WAIT_POLLIN, 0};
  ExchangeClock clock(req.limits, start);
  while (!req.ctx->Done()) {
    const base::Clock::time_point now = base::Clock::now();
    if (std::optional<std::string> passed = clock.Check(now, BytesMoved(h))) {
      t.limit_error = std::move(*passed);
      break;
    }
    if (ErrorBodyWaitOver(t, now)) {
      t.error_body_cut = true;
      break;
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      end.multi_error = curl_multi_strerror(mc);
      break;
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
          end.result = msg->data.result;
          end.finished = true;
        }
      }
      if (!end.finished) end.multi_error = "transfer ended without a result";
      break;
    }
    // curl ends the wait sooner for timers of its own.
    auto until = clock.Remaining(now);
    if (t.skip_error_body && t.headers_done && t.status >= 300) {
      until = std::min(until, std::max<base::Clock::duration>(t.headers_at + kErrorBodyWait - now, {}));
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until);
    mc = curl_multi_poll(multi, &ended_fd, 1, static_cast<int>(std::min<long long>(wait.count(), INT_MAX)), nullptr);
    if (mc != CURLM_OK) {
      end.multi_error = curl_multi_strerror(mc);
      break;
    }
  }

  curl_multi_remove_handle(multi, h);
  return end;
}

// The reply, a reply whose body could not be read, or the failure of a
// request that got no reply, from how the transfer ended.
base::Result<Response> BuildResponse(CURL* h, const Request& req, Transfer& t, const TransferEnd& end,
                                     const char* errbuf) {
  base::Error cause;
  std::string reason;
  if (t.headers_done && t.status >= 300 && t.skip_error_body && t.error_body_cut && !req.ctx->Done()) {
    // Ended on purpose once the start of the error reply was in.
    Response resp;
    resp.status = t.status;
    resp.error_body = std::move(t.error_body);
    resp.error_body_cut = true;
    return resp;
  }
  if (req.ctx->Done() && (!end.finished || end.result == CURLE_ABORTED_BY_CALLBACK)) {
    cause = req.ctx->Err();
    reason = cause.Message();
  } else if (!t.limit_error.empty()) {
    reason = t.limit_error;
  } else if (!end.multi_error.empty()) {
    reason = end.multi_error;
  } else if (end.result != CURLE_OK) {
    reason = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(end.result));
  } else {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    Response resp;
    resp.status = code != 0 ? code : t.status;
    resp.body = std::move(t.body);
    resp.error_body = std::move(t.error_body);
    resp.error_body_cut = t.error_body_cut;
    return resp;
  }

  if (t.headers_done) {
    // The reply had begun: what failed was reading its body.
    Response resp;
    resp.status = t.status;
    resp.body_err = cause ? base::Error::Wrap(reason, cause) : base::Error::New(reason);
    return resp;
  }
  return base::Fail(RequestFailure(req, reason, cause));
}

}  // namespace

base::Result<Request> BuildRequest(base::ContextPtr ctx, std::string method, std::string url, std::string body) {
  // The text of the URL stays out of the error: it may hold credentials.
  auto scheme = URLScheme(url, false);
  if (!scheme) return base::Fail(base::Errorf("parse request url: {}", scheme.error()));
  if (*scheme != "http" && *scheme != "https") {
    return base::Fail(base::Errorf("unsupported protocol scheme \"{}\"", *scheme));
  }
  Request req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.body = std::move(body);
  req.ctx = std::move(ctx);
  return req;
}

base::Result<HTTPClient> makeHTTPClient(const std::string& proxy_url, const std::string& trusted_ca_pem) {
  HTTPClient client;
  client.trusted_ca_pem_ = trusted_ca_pem;
  if (proxy_url.empty()) return client;
  // The text of the URL stays out of the error: a proxy URL may carry a
  // password.
  auto scheme = URLScheme(proxy_url, true);
  if (!scheme) return base::Fail(base::Errorf("parse proxy url: {}", scheme.error()));
  if (*scheme != "http" && *scheme != "https" && *scheme != "socks4" && *scheme != "socks4a" &&
      *scheme != "socks5" && *scheme != "socks5h") {
    return base::Fail(base::Errorf("parse proxy url: unsupported proxy scheme \"{}\"", *scheme));
  }
  client.proxy_ = proxy_url;
  return client;
}

base::Result<Response> HTTPClient::Perform(const Request& req) const {
  if (std::string invalid = InvalidHeader(req); !invalid.empty()) return base::Fail(RequestFailure(req, invalid));
  if (req.ctx->Done()) return base::Fail(RequestFailure(req, req.ctx->Err().Message(), req.ctx->Err()));

  const base::Clock::time_point start = base::Clock::now();
  GlobalInit();
  // Freed after the handle that reads it.
  MimePtr form;
  EasyPtr easy(curl_easy_init());
  MultiPtr multi(curl_multi_init());
  if (!easy || !multi) return base::Fail(RequestFailure(req, "out of memory"));

  char errbuf[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.ctx = req.ctx.get();
  t.skip_error_body = req.skip_error_body;
  t.keep_body = req.keep_body;
  t.limits = &req.limits;
  SlistPtr headers;
  if (!ConfigureHandle(easy.get(), req, proxy_, trusted_ca_pem_, t, errbuf, headers, form)) {
    return base::Fail(RequestFailure(req, "out of memory"));
  }
  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    return base::Fail(RequestFailure(req, "out of memory"));
  }
  const TransferEnd end = RunTransfer(multi.get(), easy.get(), req, t, start);
  return BuildResponse(easy.get(), req, t, end, errbuf);
}

}  // namespace krel::transport
