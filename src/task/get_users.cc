#include "task/get_users.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "logger/parameterized.h"
#include "task/progress_line.h"

namespace krel::task {
namespace {

constexpr mode_t kPackageFileMode = 0640;

std::uint16_t LittleEndian16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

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

// Reads whatever the first five bytes hold: with -encrypt they belong to the
// envelope, and the dump shows them all the same.
void Dump(std::ostream& out, const std::string& b) {
  std::string padded = b.size() >= 5 ? b : b + std::string(5 - b.size(), '\0');
  out << "version        = " << static_cast<unsigned>(static_cast<unsigned char>(padded[0])) << '\n'
      << "len(signature) = " << LittleEndian16(padded, 1) << '\n'
      << "len(metadata)  = " << LittleEndian16(padded, 3) << '\n';
  if (b.size() > 5) out.write(b.data() + 5, static_cast<std::streamsize>(b.size() - 5));
  out << '\n' << std::flush;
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
      progress.Above([&] { Dump(out, package); });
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
