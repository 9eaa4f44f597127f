/*
 * Runs a real proxy as a child process for tests. The constructor writes a configuration into the
 * object's own temporary directory, starts the program and returns once the port answers, so a
 * built object can be used at once. What the proxy saw is read back from its log file, which the
 * configuration places in the same directory.
 */
#include "support/tinyproxy.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/loopback_port.h"

namespace krel::testing {
namespace {

constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";

}  // namespace

Tinyproxy::Tinyproxy() {
  port_ = FreeLoopbackPort();
  // No Allow and no ConnectPort lines: every client and every CONNECT port
  // is accepted, which the tests need for their random ports.
  std::string conf = dir_.Write("tinyproxy.conf", "Port " + std::to_string(port_) +
                                                      "\n"
                                                      "Listen 127.0.0.1\n"
                                                      "Timeout 60\n"
                                                      "MaxClients 20\n"
                                                      "LogLevel Connect\n"
                                                      "LogFile \"" +
                                                      dir_.File("tinyproxy.log") + "\"\n");
  ProcessOptions options;
  options.timeout = std::chrono::hours(1);  // ended by the destructor, not by a timer
  // -d keeps tinyproxy in the foreground, so that the Process holds the proxy itself and not a
  // parent that has already left.
  process_ = std::make_unique<Process>(kTinyproxy, std::vector<std::string>{"-d", "-c", conf}, options);
  if (!WaitForLoopbackPort(port_, std::chrono::seconds(10))) {
    throw std::runtime_error("tinyproxy did not start listening: " + Log());
  }
}

Tinyproxy::~Tinyproxy() = default;  // the Process kills the proxy

std::string Tinyproxy::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string Tinyproxy::Log() const {
  // Opened anew on each call, so it shows what is logged so far; a log that was not created gives
  // "".
  std::ifstream in(dir_.File("tinyproxy.log"));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Tinyproxy::Requests() const {
  std::vector<std::string> out;
  std::istringstream in(Log());
  const std::string marker = "]: Request (file descriptor ";
  for (std::string line; std::getline(in, line);) {
    std::size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    std::size_t colon = line.find("): ", at + marker.size());
    if (colon != std::string::npos) out.push_back(line.substr(colon + 3));
  }
  return out;
}

}  // namespace krel::testing
