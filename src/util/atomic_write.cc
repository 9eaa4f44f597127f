#include "util/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "util/unique_fd.h"
#include "util/write_file.h"

namespace krel::util {
namespace {

base::Error SystemError(std::string_view step, const std::string& path, int err) {
  return base::Errorf("{} {}: {}", step, path, std::strerror(err));
}

base::Error EnsureDirectory(const std::filesystem::path& dir, mode_t mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return SystemError("mkdir", dir.string(), ENOTDIR);
    return {};
  }
  if (errno != ENOENT) return SystemError("stat", dir.string(), errno);
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (base::Error err = EnsureDirectory(dir.parent_path(), mode)) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    if (errno == EEXIST) return {};  // made by someone else meanwhile: theirs
    return SystemError("mkdir", dir.string(), errno);
  }
  // The umask may have taken bits that readers of the directory need.
  if (::chmod(dir.c_str(), mode) != 0) return SystemError("chmod", dir.string(), errno);
  return {};
}

base::Error SyncDirectory(const std::filesystem::path& dir) {
  util::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return SystemError("open", dir.string(), errno);
  if (::fsync(fd.Raw()) != 0) return SystemError("fsync", dir.string(), errno);
  return {};
}

// A temporary file, open, in the directory of `path` (made with
// `directory_mode` when missing, left missing without one); its name goes to
// `temp` and the directory to `dir`.
base::Result<UniqueFd> CreateTemporaryBeside(const std::string& path, std::optional<unsigned> directory_mode,
                                             std::string& temp, std::filesystem::path& dir) {
  const std::filesystem::path target(path);
  dir = target.has_parent_path() ? target.parent_path() : ".";
  if (directory_mode) {
    if (base::Error err = EnsureDirectory(dir, static_cast<mode_t>(*directory_mode))) return base::Fail(err);
  }
  std::string name = (dir / (target.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name_buf(name.begin(), name.end());
  name_buf.push_back('\0');
  UniqueFd fd(::mkostemp(name_buf.data(), O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(SystemError("create a temporary file beside", path, errno));
  temp = name_buf.data();
  return fd;
}

base::Error ReplaceAtomically(const std::string& path, const ContentWriter& write, unsigned mode,
                              std::optional<unsigned> directory_mode, const std::function<void()>& before_rename) {
  std::string temp;
  std::filesystem::path dir;
  auto created = CreateTemporaryBeside(path, directory_mode, temp, dir);
  if (!created) return created.error();
  UniqueFd fd = std::move(*created);
  // The temporary file never stays behind on a failure we live through.
  auto fail = [&temp](base::Error err) {
    ::unlink(temp.c_str());
    return err;
  };
  if (::fchmod(fd.Raw(), static_cast<mode_t>(mode)) != 0) return fail(SystemError("chmod", temp, errno));
  if (base::Error err = write(fd.Raw(), temp)) return fail(err);
  if (::fsync(fd.Raw()) != 0) return fail(SystemError("fsync", temp, errno));
  if (int err = fd.Close(); err != 0) return fail(SystemError("close", temp, err));
  if (before_rename) before_rename();
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(SystemError("rename", temp + " to " + path, errno));
  return SyncDirectory(dir);
}

ContentWriter WriterOf(std::string_view content) {
  return [content](int fd, const std::string& name) { return WriteAll(fd, content, name); };
}

}  // namespace

base::Error EnsurePrivateDirectory(const std::filesystem::path& dir) {
  return EnsureDirectory(dir, static_cast<mode_t>(kPrivateDirectoryMode));
}

base::Error CheckWritableBeside(const std::string& path) {
  std::string temp;
  std::filesystem::path dir;
  auto fd = CreateTemporaryBeside(path, kPrivateDirectoryMode, temp, dir);
  if (!fd) return fd.error();
  ::unlink(temp.c_str());
  return {};
}

base::Error WriteFileAtomically(const std::string& path, std::string_view content, unsigned mode,
                                unsigned directory_mode) {
  return ReplaceAtomically(path, WriterOf(content), mode, directory_mode, {});
}

base::Error WriteFileAtomically(const std::string& path, std::string_view content, unsigned mode,
                                const std::function<void()>& before_rename) {
  return ReplaceAtomically(path, WriterOf(content), mode, kPrivateDirectoryMode, before_rename);
}

base::Error WriteFileAtomically(const std::string& path, std::string_view content, unsigned mode,
                                unsigned directory_mode, const std::function<void()>& before_rename) {
  return ReplaceAtomically(path, WriterOf(content), mode, directory_mode, before_rename);
}

base::Error ReplaceFileInItsDirectory(const std::string& path, std::string_view content, unsigned mode) {
  return ReplaceAtomically(path, WriterOf(content), mode, std::nullopt, {});
}

base::Error WriteFileAtomicallyFrom(const std::string& path, const ContentWriter& write, unsigned mode,
                                    const std::function<void()>& before_rename) {
  return ReplaceAtomically(path, write, mode, kPrivateDirectoryMode, before_rename);
}

}  // namespace krel::util
