#include "util/openssl_error.h"

#include <string>

#include <openssl/err.h>

namespace krel::util {

base::Error OpenSSLError(std::string_view what) {
  std::string reason;
  // The last error is the most specific one; the queue is emptied so that a
  // later failure does not report this one.
  unsigned long code = 0;
  while (unsigned long e = ERR_get_error()) code = e;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    const char* r = ERR_reason_error_string(code);
    reason = r != nullptr ? r : buf;
  } else {
    reason = "unknown error";
  }
  return base::Errorf("{}: {}", what, reason);
}

}  // namespace krel::util
