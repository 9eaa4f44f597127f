#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace krel::testing {

// A real forward proxy (Debian's tinyproxy) on a free port of 127.0.0.1,
// started with a generated configuration and killed when the object goes.
class Tinyproxy {
 public:
  Tinyproxy();
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string URL() const;

  // The request lines the proxy received, as it logged them: "GET
  // http://127.0.0.1:8080/path HTTP/1.1" for plain HTTP, "CONNECT
  // 127.0.0.1:8443 HTTP/1.1" for a tunnel.
  std::vector<std::string> Requests() const;
  std::string Log() const;

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

}  // namespace krel::testing
