#include "task/get_users.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/package_format.h"
#include "logger/parameterized.h"
#include "task/progress_line.h"

namespace krel::task {
namespace {

constexpr mode_t kPackageFileMode = 0640;

// Writes the whole package to `path`, created or truncated.
base::Error CreateFile(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPackageFileMode);
  if (fd < 0) return base::Errorf("open {}: {}", path, std::strerror(errno));
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return base::Errorf("write {}: {}", path, std::strerror(err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return base::Errorf("close {}: {}", path, std::strerror(errno));
  return {};
}

// Reads -valid or -domain and checks it against its two accepted values.
base::Result<std::string> ChoiceFlag(const config::Provider& provider, const logger::Parameterized& log,
                                     const std::string& name, const char* a, const char* b) {
  const logger::Parameterized flag_log = log.With("flagName", name);
  auto value = provider.GetFlagStrDefault(name, "");
  if (!value) {
    flag_log.Error(value.error().Message());
    return value;
  }
  if (!value->empty() && *value != a && *value != b) {
    base::Error err = base::Errorf("unknown value [{}] for flag [{}]", *value, name);
    flag_log.Error(err.Message());
    return base::Fail(err);
  }
  return value;
}

}  // namespace

base::Error GetUsers(config::Provider& provider, std::ostream& out) {
  const logger::Parameterized log("GetUsers");
  auto cfg = provider.GetConfig(true);
  if (!cfg) {
    log.Named("provider.GetConfig").Error(cfg.error().Message());
    return cfg.error();
  }
  auto limit = provider.GetFlagUintDefault("limit", 10);
  if (!limit) {
    log.Named("provider.GetFlagUintDefault").Error(limit.error().Message());
    return limit.error();
  }
  auto file = provider.GetFlagStrDefault("file", "");
  if (!file) {
    log.Named("provider.GetFlagStrDefault").Error(file.error().Message());
    return file.error();
  }
  auto valid = ChoiceFlag(provider, log, "valid", "yes", "no");
  if (!valid) return valid.error();
  auto domain = ChoiceFlag(provider, log, "domain", "allow", "deny");
  if (!domain) return domain.error();
  auto encrypt = provider.GetFlagBoolDefault("encrypt", false);
  if (!encrypt) {
    log.Named("provider.GetFlagBool").Error(encrypt.error().Message());
    return encrypt.error();
  }

  action::GetUsersParams params;
  params.Limit = *limit;
  params.Encrypt = *encrypt;
  params.Valid = *valid;
  params.Domain = *domain;
  params.Cause = "get-users";
  return getUsers(*cfg, params, *file, out);
}

base::Error getUsers(const config::General& cfg, const action::GetUsersParams& params, const std::string& file,
                     std::ostream& out) {
  const logger::Parameterized log("getUsers");
  ProgressLine progress(STDERR_FILENO, "written");
  auto handler = [&](int number, const std::string& package) -> base::Error {
    if (file.empty()) {
      progress.Above([&] { core::WritePackageDump(out, package); });
      return {};
    }
    if (base::Error err = CreateFile(fmt::format("{}_{}", file, number), package)) {
      log.Named("CreateFile").Error(err.Message());
      return err;
    }
    return {};
  };
  action::GetUsersParams shown = params;
  shown.OnTally = progress.Listener();
  base::Error err = action::GetUsers(cfg.ctx, cfg, shown, handler);
  if (err) {
    log.Named("action.GetUsers").Nested(err.Message());
    return err;
  }
  log.Info("successful completion of obtaining users");
  return {};
}

}  // namespace krel::task
