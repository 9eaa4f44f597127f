#include "util/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace krel::util {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  // The descriptor is gone after close(2) even when it reports an error, so
  // it is never closed twice.
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

}  // namespace krel::util
