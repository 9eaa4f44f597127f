#include "util/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace krel::util {

base::Result<std::optional<std::string>> ReadFileUpTo(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::Errorf("open {}: {}", path, std::strerror(errno)));
  std::string content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(std::min(static_cast<std::size_t>(st.st_size), limit));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      return base::Fail(base::Errorf("read {}: {}", path, std::strerror(saved)));
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > limit - content.size()) {
      ::close(fd);
      return std::optional<std::string>();
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

base::Result<std::string> ReadFile(const std::string& path) {
  auto content = ReadFileUpTo(path, SIZE_MAX);
  if (!content) return base::Fail(content.error());
  return std::move(**content);
}

}  // namespace krel::util
