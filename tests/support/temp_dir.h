#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace krel::testing {

// A fresh directory under the system's temporary folder, removed with its
// content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Dir() const { return path_; }
  // Writes `content` to `name` inside the directory and returns its path.
  std::string Write(std::string_view name, std::string_view content, int mode = 0644) const;
  std::string File(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace krel::testing
