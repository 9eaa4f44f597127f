#include "task/upload_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "action/upload.h"
#include "constant/constant.h"
#include "logger/parameterized.h"
#include "util/read_file.h"
#include "util/stringify.h"

namespace krel::task {
namespace {

// Closes the descriptor on every way out; a failed close cannot change a
// size already read, so it is only logged.
class SizeCheckFile {
 public:
  explicit SizeCheckFile(int fd) : fd_(fd) {}
  ~SizeCheckFile() {
    if (::close(fd_) != 0) {
      logger::Parameterized().Error("checking file size: closing file: {}", std::strerror(errno));
    }
  }
  SizeCheckFile(const SizeCheckFile&) = delete;
  SizeCheckFile& operator=(const SizeCheckFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

base::Error UploadFile(config::Provider& provider, std::ostream&) {
  const logger::Parameterized log("UploadFile");
  auto cfg = provider.GetConfig(false);
  if (!cfg) {
    log.Named("provider.GetConfig").Error(cfg.error().Message());
    return cfg.error();
  }
  auto path = provider.GetFlagStr("file");
  if (!path) {
    log.Named("provider.GetFlagStr").Error(path.error().Message());
    return path.error();
  }
  return uploadFile(*cfg, *path);
}

base::Result<std::uint32_t> checkSizeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::Errorf("open {}: {}", path, std::strerror(errno)));
  const SizeCheckFile file(fd);

  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return base::Fail(base::Errorf("stat {}: {}", path, std::strerror(errno)));
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > std::numeric_limits<std::uint32_t>::max()) {
    return base::Fail(base::Error::New("file size has more handleable limits"));
  }
  return static_cast<std::uint32_t>(st.st_size);
}

base::Error uploadFile(const config::General& cfg, const std::string& path) {
  const logger::Parameterized log("uploadFile");
  auto size = checkSizeFile(path);
  if (!size) {
    log.Named("checkSizeFile").Error("check size file: {}", size.error());
    return size.error();
  }
  const base::Error& too_big = constant::ErrFileSizeExceeded();
  if (*size > kUploadFileMaxSize) {
    log.Named("checkFileSize").Error(too_big.Message());
    return too_big;
  }

  auto content = util::ReadFileUpTo(path, kUploadFileMaxSize);
  if (!content) {
    log.Named("ReadFile").Error(content.error().Message());
    return content.error();
  }
  if (!*content) {
    log.Named("checkFileSize").Error(too_big.Message());
    return too_big;
  }

  auto result = action::Upload(cfg, **content);
  if (!result) {
    log.Named("action.Upload").Nested(result.error().Message());
    return result.error();
  }
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["status"] = result->Status;
  log.Named("success").With("file-name", path).Info(util::Stringify(reply));
  return {};
}

}  // namespace krel::task
