#include "config/err_messages.h"

namespace krel::config {

std::string ErrMessages::str() const {
  std::string out;
  for (const std::string& m : messages_) {
    if (!out.empty()) out += "; ";
    out += m;
  }
  return out;
}

base::Error ErrMessages::err() const {
  if (messages_.empty()) return {};
  return base::Error::New(str());
}

}  // namespace krel::config
