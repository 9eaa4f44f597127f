/*
 * Turns collected messages into one text or one error, where an empty collection gives the
 * no-error value.
 */
#include "config/err_messages.h"

namespace krel::config {

std::string ErrMessages::Joined() const {
  std::string out;
  for (const std::string& m : messages_) {
    if (!out.empty()) out += "; ";
    out += m;
  }
  return out;
}

base::Error ErrMessages::AsError() const {
  if (messages_.empty()) return {};
  return base::Error::New(Joined());
}

}  // namespace krel::config
