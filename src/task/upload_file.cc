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

#include "encrypt/encryptor_from_config.h"
#include "sync/platform_key.h"
#include "transport/transport.h"
#include "constant/constant.h"
#include "logger/parameterized.h"
#include "util/read_file.h"
#include "util/stringify.h"

namespace krel::task {
namespace {

// A lone upload is not one of a run's packages, so it gets a number no run
// ever uses.
constexpr std::int64_t kSingleFileNumber = 0;

// Encrypts `bytes` for the Krel platform and uploads them as one package
// with the file name "0": how a single file, rather than a run's numbered
// packages, reaches the integration API.
base::Result<transport::UploadResult> Upload(const base::ContextPtr& parent, const config::General& cfg,
                                             std::string_view bytes) {
  const logger::Parameterized log("Upload");
  // Ends whatever the upload left behind, on success as on failure.
  auto [ctx, cancel] = base::WithCancel(parent);

  // The key and the token are read once, here, for the one upload.
  const base::Result<config::KrelCrypto> key = sync::ResolveKrelPubKey(cfg.krel);
  const transport::Transport api = transport::ForSection(ctx, cfg.integration);

  auto encryptor = encrypt::EncryptorFromKey(key);
  if (!encryptor) {
    log.Named("encrypt.New").Nested(encryptor.error().Message());
    return base::Fail(encryptor.error());
  }
  auto envelope = encryptor->Encrypt(bytes);
  if (!envelope) {
    log.Named("encryptor.Encrypt").Nested(envelope.error().Message());
    return base::Fail(envelope.error());
  }

  auto result = api.SendWithResponse(kSingleFileNumber, *envelope);
  if (!result) {
    log.Named("Upload").Nested(result.error().Message());
    return base::Fail(result.error());
  }
  return result;
}

}  // namespace

base::Error UploadFileCommand(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream&) {
  const logger::Parameterized log("UploadFile");
  auto cfg = config::LoadConfig(flags, log);
  if (!cfg) return cfg.error();
  auto path = flags.GetFlagStr("file");
  if (!path) {
    log.Named("provider.GetFlagStr").Error(path.error().Message());
    return path.error();
  }
  return UploadFileAt(ctx, *cfg, *path);
}

base::Result<std::uint32_t> checkSizeFile(const std::string& path) {
  // Without blocking: a FIFO would hold the open until a writer came.
  const util::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.Valid()) return base::Fail(base::Errorf("open {}: {}", path, std::strerror(errno)));

  struct stat st {};
  if (::fstat(file.Raw(), &st) != 0) return base::Fail(base::Errorf("stat {}: {}", path, std::strerror(errno)));
  // A directory is left to the read, which names it.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return base::Fail(base::Errorf("open {}: not a regular file", path));
  }
  // Compared before the cast below, which would wrap: a file of 4294967296 bytes would come out as
  // 0 and pass the caller's limit.
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > std::numeric_limits<std::uint32_t>::max()) {
    return base::Fail(base::Error::New("file size has more handleable limits"));
  }
  return static_cast<std::uint32_t>(st.st_size);
}

base::Error UploadFileAt(const base::ContextPtr& ctx, const config::General& cfg, const std::string& path) {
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

  auto result = Upload(ctx, cfg, **content);
  if (!result) {
    log.Named("action.Upload").Nested(result.error().Message());
    return result.error();
  }
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["status"] = result->status;
  log.Named("success").With("file-name", path).Info(util::Stringify(reply));
  return {};
}

}  // namespace krel::task
