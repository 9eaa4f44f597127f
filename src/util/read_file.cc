#include "util/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace krel::util {

base::Result<UniqueFd> OpenRegularFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return base::Fail(base::Errorf("open {}: {}", path, std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd.Raw(), &st) != 0) return base::Fail(base::Errorf("stat {}: {}", path, std::strerror(errno)));
  // Opening a directory with O_RDONLY succeeds, so the error that a read would give is produced
  // here.
  if (S_ISDIR(st.st_mode)) return base::Fail(base::Errorf("read {}: {}", path, std::strerror(EISDIR)));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("open {}: not a regular file", path));
  return fd;
}

namespace {

base::Result<std::optional<std::string>> ReadOpenFileUpTo(const UniqueFd& fd, const std::string& path,
                                                          std::size_t limit) {
  std::string content;
  struct stat st {};
  if (::fstat(fd.Raw(), &st) == 0 && st.st_size > 0) {
    // The size is only a hint that spares reallocations, capped so that a huge file reserves no
    // more than the limit.
    content.reserve(std::min(static_cast<std::size_t>(st.st_size), limit));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.Raw(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::Errorf("read {}: {}", path, std::strerror(errno)));
    if (n == 0) break;
    // The content never exceeds the limit, so this subtraction cannot wrap. A file of exactly
    // limit bytes passes.
    if (static_cast<std::size_t>(n) > limit - content.size()) return std::optional<std::string>();
    content.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

base::Result<std::string> WithinLimit(base::Result<std::optional<std::string>> content, const std::string& path,
                                      std::size_t limit) {
  if (!content) return base::Fail(content.error());
  if (!*content) return base::Fail(base::Errorf("read {}: larger than the limit of {} bytes", path, limit));
  return std::move(**content);
}

}  // namespace

base::Result<std::optional<std::string>> ReadFileUpTo(const std::string& path, std::size_t limit) {
  auto fd = OpenRegularFile(path);
  if (!fd) return base::Fail(fd.error());
  return ReadOpenFileUpTo(*fd, path, limit);
}

base::Result<std::string> ReadPrivateFile(const std::string& path, std::size_t limit) {
  auto fd = OpenRegularFile(path);
  if (!fd) return base::Fail(fd.error());
  struct stat st {};
  if (::fstat(fd->Raw(), &st) != 0) return base::Fail(base::Errorf("stat {}: {}", path, std::strerror(errno)));
  // Its owner's and its group's to read: a group of its own is how a
  // secret is shared with one service account. Anyone else's never.
  if ((st.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    return base::Fail(base::Errorf("open {}: {} by others than its owner (mode {:04o}); it holds a secret, "
                                   "make it mode 0600 (or 0640 for a group of its own)",
                                   path, (st.st_mode & S_IROTH) != 0 ? "readable" : "writable", st.st_mode & 07777));
  }
  return WithinLimit(ReadOpenFileUpTo(*fd, path, limit), path, limit);
}

base::Result<std::size_t> ReadAt(const UniqueFd& fd, const std::string& path, std::uint64_t offset,
                                 std::string& buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(fd.Raw(), buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::Errorf("read {}: {}", path, std::strerror(errno)));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

base::Result<std::string> ReadOpenFile(const UniqueFd& fd, const std::string& path, std::size_t limit) {
  return WithinLimit(ReadOpenFileUpTo(fd, path, limit), path, limit);
}

base::Result<std::string> ReadFile(const std::string& path, std::size_t limit) {
  return WithinLimit(ReadFileUpTo(path, limit), path, limit);
}

}  // namespace krel::util
