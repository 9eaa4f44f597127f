#include "transport/response.h"

#include <fmt/format.h>

#include "transport/errors.h"
#include "transport/reply_excerpt.h"
#include "util/control_chars.h"

namespace krel::transport {

namespace {

// The error value a status of 300 or more stands for, with its log line.
base::Error statusValue(long status, const logger::Parameterized& log,
                        const logger::Parameterized& unauthorized_log) {
  if (status == 401) {
    unauthorized_log.Error("request not authorized");
    return ErrNoAuthorization();
  }
  if (status >= 400 && status <= 499) {
    log.Error("client sent an invalid request");
    return ErrInvalidRequest();
  }
  if (status >= 500 && status <= 599) {
    log.Debug("server error");
    return ErrServerUnavailable();
  }
  log.Debug("unknown error");
  return ErrUnknownResponse();
}

// "HTTP 503, reply: busy": what an operator needs to tell a proxy's error
// page from the API's own answer. The reply is the peer's text: kept to one
// line with no control character in it.
std::string replyText(const Response& resp) {
  if (resp.error_body.empty()) return fmt::format("HTTP {}, empty reply", resp.status);
  return fmt::format("HTTP {}, reply: {}{}", resp.status, ReplyExcerpt(util::ReplaceControls(resp.error_body)),
                     resp.error_body_cut ? "..." : "");
}

}  // namespace

base::Error statusError(const Response& resp, const logger::Parameterized& log,
                        const logger::Parameterized& unauthorized_log) {
  if (resp.status < 300) return {};
  base::Error err = statusValue(resp.status, log, unauthorized_log);
  return base::Error::Explained(err, fmt::format("{} ({})", err.Message(), replyText(resp)));
}

base::Result<UploadResult> processResponse(const logger::Parameterized& log, const Response& resp) {
  if (base::Error err = statusError(resp, log, log.Named("AUTH"))) return base::Fail(err);
  if (resp.body_err) {
    log.Error(resp.body_err.Message());
    return base::Fail(resp.body_err);
  }
  auto result = DecodeUploadResult(resp.body);
  if (!result) {
    log.Named("json.Unmarshal").Error(result.error().Message());
    return base::Fail(result.error());
  }
  return result;
}

}  // namespace krel::transport
