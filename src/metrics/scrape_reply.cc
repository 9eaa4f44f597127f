/*
 * Builds HTTP replies as strings, without touching a socket. RequestHeadEnd tells the caller when
 * a head is complete; ScrapeReply then takes that head apart and picks the series or an error.
 * Every reply is put together by Reply, so length and connection headers are uniform.
 */
#include "metrics/scrape_reply.h"

#include <fmt/format.h>

namespace krel::metrics {
namespace {

// The Prometheus text exposition format.
constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// Content-Length is the body's size even when `with_body` is false, as a HEAD reply needs.
// `extra_headers` stands right before the blank line, so each header in it must bring its own
// CRLF.
std::string Reply(int status, std::string_view reason, std::string_view content_type, std::string_view body,
                  bool with_body = true, std::string_view extra_headers = {}) {
  std::string out = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n", status, reason,
      content_type, body.size(), extra_headers);
  if (with_body) out += body;
  return out;
}

std::string TextReply(int status, std::string_view reason) {
  return Reply(status, reason, "text/plain; charset=utf-8", fmt::format("{}\n", reason));
}

// The request line's method, target and version; false when it has not
// that shape.
bool SplitRequestLine(std::string_view line, std::string_view& method, std::string_view& target) {
  // For "GET /metrics HTTP/1.1" the spaces are at 3 and 12, so the target is the 8 characters from
  // 4. The results are views into `line` and may be set even when false is returned.
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  method = line.substr(0, first);
  target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  return !method.empty() && target.starts_with('/') && version.starts_with("HTTP/1.");
}

}  // namespace

std::optional<std::size_t> RequestHeadEnd(std::string_view received) {
  // Clients end lines with CRLF; a bare LF is taken too, as most servers do.
  const std::size_t crlf = received.find("\r\n\r\n");
  const std::size_t lf = received.find("\n\n");
  // npos is the largest value, so the minimum picks whichever blank line was found, or the earlier
  // of two. It must not be added to: npos + 4 would wrap round to 3. A CRLF blank line found at 14
  // gives 18.
  const std::size_t end = std::min(crlf == std::string_view::npos ? crlf : crlf + 4,
                                   lf == std::string_view::npos ? lf : lf + 2);
  if (end == std::string_view::npos) return std::nullopt;
  return end;
}

std::string ScrapeReply(std::string_view head, const std::function<std::string()>& metrics_text) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string_view method, target;
  if (!SplitRequestLine(line, method, target)) return TextReply(400, "Bad Request");
  // A query is ignored: "/metrics?x=1" is served like "/metrics".
  const std::string_view path = target.substr(0, target.find('?'));
  // The path is judged before the method, so a POST to another path gets 404, not 405.
  if (path != kMetricsPath) return TextReply(404, "Not Found");
  if (method != "GET" && method != "HEAD") {
    std::string body = "Method Not Allowed\n";
    return Reply(405, "Method Not Allowed", "text/plain; charset=utf-8", body, true, "Allow: GET, HEAD\r\n");
  }
  // A HEAD request renders the series too, because their size goes into Content-Length.
  return Reply(200, "OK", kMetricsContentType, metrics_text(), method == "GET");
}

std::string HeadTooLargeReply() { return TextReply(431, "Request Header Fields Too Large"); }

}  // namespace krel::metrics
