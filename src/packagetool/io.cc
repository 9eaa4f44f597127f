#include "packagetool/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>

#include "util/read_file.h"

namespace krel::packagetool {
namespace {

bool IsStdio(const std::string& path) { return path.empty() || path == "-"; }

base::Result<std::string> ReadStdin() {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::Errorf("read standard input: {}", std::strerror(errno)));
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > kMaxInputSize) {
      return base::Fail(base::Errorf("standard input: more than {} bytes", kMaxInputSize));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

base::Error WriteAll(int fd, std::string_view bytes, const std::string& name) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Errorf("write {}: {}", name, std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

base::Result<std::string> ReadInput(const std::string& path) {
  if (IsStdio(path)) return ReadStdin();
  auto content = util::ReadFileUpTo(path, kMaxInputSize);
  if (!content) return base::Fail(content.error());
  if (!*content) return base::Fail(base::Errorf("{}: more than {} bytes", path, kMaxInputSize));
  return std::move(**content);
}

base::Error WriteOutput(const std::string& path, std::string_view bytes, std::ostream& stdout_stream) {
  if (IsStdio(path)) {
    stdout_stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    stdout_stream.flush();
    if (!stdout_stream) return base::Error::New("write standard output failed");
    return {};
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::Errorf("open {}: {}", path, std::strerror(errno));
  if (base::Error err = WriteAll(fd, bytes, path)) {
    ::close(fd);
    return err;
  }
  if (::close(fd) != 0) return base::Errorf("close {}: {}", path, std::strerror(errno));
  return {};
}

}  // namespace krel::packagetool
