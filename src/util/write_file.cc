/*
 * WriteFile creates or empties the file, hands the bytes to WriteAll and closes it. After an error
 * the file may hold just part of them.
 */
#include "util/write_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/unique_fd.h"

namespace krel::util {

base::Error WriteAll(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    // write may accept fewer bytes than offered; the loop continues with the rest.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Errorf("write {}: {}", name, std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Error WriteFile(const std::string& path, std::string_view bytes, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd.Valid()) return base::Errorf("open {}: {}", path, std::strerror(errno));
  if (base::Error err = WriteAll(fd.Raw(), bytes, path)) return err;
  // Closed explicitly because the destructor drops the result, and close can report a delayed
  // write error.
  if (int err = fd.Close(); err != 0) return base::Errorf("close {}: {}", path, std::strerror(err));
  return {};
}

}  // namespace krel::util
