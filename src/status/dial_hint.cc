#include "status/dial_hint.h"

#include <pwd.h>
#include <sys/stat.h>

#include <fmt/format.h>

namespace krel::status {

std::string PermissionDeniedHint(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_uid == 0) {
    return "the socket is root's, as the service runs as root: run it with sudo (sudo krel-ad-connector status)";
  }
  // getpwuid_r, not getpwuid: the command may run beside other threads.
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  const std::string owner = ::getpwuid_r(st.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr
                                ? fmt::format("{} (uid {})", found->pw_name, st.st_uid)
                                : fmt::format("uid {}", st.st_uid);
  return fmt::format("the socket belongs to {}: run it as that user, or with sudo", owner);
}

}  // namespace krel::status
