#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "packagetool/listen_address.h"
#include "packagetool/package_check.h"
#include "packagetool/package_store.h"
#include "packagetool/private_key.h"

namespace krel::packagetool {

// One package that was opened, checked and stored.
struct StoredPackage {
  std::string path;
  std::size_t bytes = 0;  // of the package, not of the envelope
  CheckedPackage package;
};

// A local stand-in for the receiving end of the Krel integration API, as the
// connector talks to it: a GET (the connection check) and a multipart POST
// with the envelope in the file part "data" (the upload), on any path, both
// with the token in "X-Client-Access-Token". A missing or wrong token gets
// 401; an upload that is not a single "data" part, cannot be opened or holds
// a broken package gets 400 and nothing is stored. The connector reports both
// as failures.
class ReceiveServer {
 public:
  struct Options {
    ListenAddress listen;
    std::string token;
    PrivateKey key;
    std::string out_dir;
    std::size_t max_packages = 0;  // 0: no limit
    // Called for each stored package, one call at a time, in storing order.
    std::function<void(const StoredPackage&)> on_stored;
    // Called for each refused request with a one-line reason (no secrets).
    std::function<void(const std::string&)> on_refused;
    // Called once, when max_packages packages are stored.
    std::function<void()> on_limit_reached;
  };

  // Binds and starts serving on a thread of its own.
  static base::Result<std::unique_ptr<ReceiveServer>> Start(Options options);
  ~ReceiveServer();
  ReceiveServer(const ReceiveServer&) = delete;
  ReceiveServer& operator=(const ReceiveServer&) = delete;

  int Port() const;
  // Stops accepting, lets requests in flight finish, joins the thread.
  void Stop();

 private:
  struct Impl;
  explicit ReceiveServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace krel::packagetool
