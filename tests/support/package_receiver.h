#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::testing {

// The real receiving side, `krel-package-tool receive`, on a free loopback
// port: it opens every package with the private half of `key`, stores it
// under `dir` and prints a line for it. Stopped with SIGTERM when the object
// goes.
class PackageReceiver {
 public:
  PackageReceiver(const TempDir& dir, const TestKey& key, const std::string& token);
  ~PackageReceiver();
  PackageReceiver(const PackageReceiver&) = delete;
  PackageReceiver& operator=(const PackageReceiver&) = delete;

  // Empty when it listens; otherwise what it printed.
  const std::string& StartError() const { return start_error_; }
  std::string URL(std::string_view path) const;

  // Waits until package number `n` (from 1) is stored; the sync ID its
  // metadata holds, empty when it did not come within `limit`.
  std::string WaitForPackage(int n, std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  std::unique_ptr<Process> process_;
  std::string start_error_;
  int port_ = 0;
};

}  // namespace krel::testing
