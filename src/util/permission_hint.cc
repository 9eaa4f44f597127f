#include "util/permission_hint.h"

#include <pwd.h>
#include <sys/stat.h>

#include <fmt/format.h>

namespace krel::util {

std::string PermissionDeniedHint(const std::string& path, const std::string& what, const std::string& command) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_uid == 0) {
    if (command.empty()) return fmt::format("the {} is root's: run the command with sudo", what);
    return fmt::format("the {} is root's: run it with sudo ({})", what, command);
  }
  // getpwuid_r, not getpwuid: the command may run beside other threads.
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  const std::string owner = ::getpwuid_r(st.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr
                                ? fmt::format("{} (uid {})", found->pw_name, st.st_uid)
                                : fmt::format("uid {}", st.st_uid);
  return fmt::format("the {} belongs to {}: run it as that user, or with sudo", what, owner);
}

}  // namespace krel::util
