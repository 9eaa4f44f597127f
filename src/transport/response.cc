#include "transport/response.h"

#include "transport/errors.h"

namespace krel::transport {

base::Error statusError(long status, const logger::Parameterized& log,
                        const logger::Parameterized& unauthorized_log) {
  if (status < 300) return {};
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

base::Result<UploadResult> processResponse(const logger::Parameterized& log, const Response& resp) {
  if (base::Error err = statusError(resp.status, log, log.Named("AUTH"))) return base::Fail(err);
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
