/*
 * Builds each of the four errors at the first call of its function, as a local static, which C++
 * initialises once even when several threads arrive together.
 */
#include "transport/errors.h"

namespace krel::transport {

const base::Error& ErrNoAuthorization() {
  static const base::Error err = base::Error::New("integration: no authorization");
  return err;
}

const base::Error& ErrInvalidRequest() {
  static const base::Error err = base::Error::New("integration: invalid request");
  return err;
}

const base::Error& ErrServerUnavailable() {
  static const base::Error err = base::Error::New("integration: server is temporarily unavailable");
  return err;
}

const base::Error& ErrUnknownResponse() {
  static const base::Error err = base::Error::New("integration: unknown response");
  return err;
}

}  // namespace krel::transport
