#include "packagetool/package_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "packagetool/io.h"
#include "util/unique_fd.h"
#include "util/write_file.h"

namespace krel::packagetool {

base::Result<PackageStore> PackageStore::Open(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return base::Fail(base::Errorf("-out {}: {}", dir, std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return base::Fail(base::Errorf("-out {}: not a directory", dir));
  // Found out now rather than at the first upload, which would be refused.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return base::Fail(base::Errorf("-out {}: {}", dir, std::strerror(errno)));
  }
  return PackageStore(dir);
}

base::Result<std::string> PackageStore::Store(std::string_view bytes) {
  std::lock_guard lock(mu_);
  // Written under a temporary name first and then linked to its final name:
  // link never replaces an existing file, and a reader of the directory never
  // sees half a package.
  const std::string tmp = fmt::format("{}/.receiving-{}.tmp", dir_, ::getpid());
  ::unlink(tmp.c_str());
  util::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOutputFileMode));
  if (!fd.Valid()) return base::Fail(base::Errorf("create {}: {}", tmp, std::strerror(errno)));
  base::Error err = util::WriteAll(fd.Raw(), bytes, tmp);
  if (const int close_err = fd.Close(); close_err != 0 && !err) {
    err = base::Errorf("close {}: {}", tmp, std::strerror(close_err));
  }
  if (err) {
    ::unlink(tmp.c_str());
    return base::Fail(err);
  }
  for (;; ++next_) {
    std::string path = fmt::format("{}/package-{:06}.pkg", dir_, next_);
    if (::link(tmp.c_str(), path.c_str()) == 0) {
      ::unlink(tmp.c_str());
      ++next_;
      return path;
    }
    if (errno != EEXIST) {
      err = base::Errorf("store {}: {}", path, std::strerror(errno));
      ::unlink(tmp.c_str());
      return base::Fail(err);
    }
  }
}

}  // namespace krel::packagetool
