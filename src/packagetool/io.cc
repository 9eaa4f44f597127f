/*
 * Moves whole byte strings between the tool and either a named file or the standard streams. An
 * empty path or "-" selects the stream in both directions, and both input routes share one size
 * limit, past which they fail instead of returning a shortened input.
 */
#include "packagetool/io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>

#include "util/read_file.h"
#include "util/write_file.h"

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
    // Tested before the append, so `out` stays within the limit; an input of exactly 67108864
    // bytes still passes.
    if (out.size() + static_cast<std::size_t>(n) > kMaxInputSize) {
      return base::Fail(base::Errorf("standard input: more than {} bytes", kMaxInputSize));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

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
    // The stream may buffer, so a full disk can show only at the flush; it must precede the test
    // below.
    stdout_stream.flush();
    if (!stdout_stream) return base::Error::New("write standard output failed");
    return {};
  }
  return util::WriteFile(path, bytes, kOutputFileMode);
}

}  // namespace krel::packagetool
