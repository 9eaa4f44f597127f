#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace krel::packagetool {

// Keeps received packages in one directory under names it chooses itself
// ("package-000001.pkg", ...): nothing the sender says becomes part of a
// path. A file already there is never overwritten, so a restarted receiver
// goes on after the last number. Each file appears whole or not at all.
class PackageStore {
 public:
  // Fails when `dir` is not an existing directory this process may write to.
  static base::Result<PackageStore> Open(const std::string& dir);

  // Writes `bytes` (mode 0600) and returns the path of the new file.
  base::Result<std::string> Store(std::string_view bytes);

  PackageStore(PackageStore&& other) noexcept : dir_(std::move(other.dir_)), next_(other.next_) {}

 private:
  explicit PackageStore(std::string dir) : dir_(std::move(dir)) {}

  std::string dir_;
  std::mutex mu_;
  unsigned next_ = 1;
};

}  // namespace krel::packagetool
