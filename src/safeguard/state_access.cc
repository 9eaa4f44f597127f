/*
 * Decides from owner and mode bits whether a state file or its directory may be used.
 * CheckStateAccess judges a stat result its caller already holds, so a caller with an open
 * descriptor can pass what fstat said of it; CheckStateDirectory looks the directory up by name
 * and applies the same test.
 */
#include "safeguard/state_access.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

namespace krel::safeguard {
namespace {

// "root (uid 0)", or "uid 1234" for an id without an account.
std::string UserText(uid_t uid) {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // getpwuid_r also returns 0 when no account matches, leaving `found` null, so both are tested; a
  // failed lookup falls back to the bare number.
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return fmt::format("{} (uid {})", found->pw_name, uid);
  }
  return fmt::format("uid {}", uid);
}

}  // namespace

base::Error CheckStateAccess(const struct stat& st, std::string_view kind, const std::string& path) {
  const uid_t me = ::geteuid();
  if (st.st_uid != me) {
    return base::Errorf("{} {} cannot be used: it belongs to {}, not to {} that runs this, and whoever owns it "
                        "decides what the safeguard compares with; make {} its owner (chown {} {})",
                        kind, path, UserText(st.st_uid), UserText(me), UserText(me), me, path);
  }
  // Only write bits count: 0640 passes, while 0660 fails on its group bit.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    const bool directory = S_ISDIR(st.st_mode);
    return base::Errorf("{} {} cannot be used: others than its owner can write it (mode {:04o}), and whoever "
                        "writes it decides what the safeguard compares with; make it mode {}",
                        kind, path, st.st_mode & 07777, directory ? "0700" : "0600");
  }
  return {};
}

base::Error CheckStateDirectory(const std::string& state_file) {
  const std::filesystem::path file(state_file);
  // A bare file name such as "state.json" has no parent path and is looked for in the working
  // directory.
  const std::string dir = file.has_parent_path() ? file.parent_path().string() : ".";
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return base::Errorf("{} {} cannot be used: {}", kStateDirectoryKind, dir, std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return {};  // the writer names that when it tries to make it
  return CheckStateAccess(st, kStateDirectoryKind, dir);
}

}  // namespace krel::safeguard
