/*
 * Runs the package tool's receive command as a child process and follows it through its output.
 * The constructor waits for the first line to learn the port, which URL needs; WaitForPackage then
 * looks for later lines by package name.
 */
#include "support/package_receiver.h"

#include <signal.h>

#include <filesystem>

#include <fmt/format.h>

namespace krel::testing {
namespace {

constexpr std::chrono::seconds kReceiverStartLimit{30};
constexpr std::string_view kListening = "listening on http://127.0.0.1:";

}  // namespace

PackageReceiver::PackageReceiver(const TempDir& dir, const TestKey& key, const std::string& token) {
  const std::string key_file = dir.Write("receiver-private.pem", PrivateKeyPEM(key), 0600);
  const std::string out_dir = (dir.Dir() / "received").string();
  std::filesystem::create_directories(out_dir);
  ProcessOptions options;
  options.env = {{"KREL_RECEIVE_TOKEN", token}};
  process_ = std::make_unique<Process>(PackageToolBinary(),
                                       std::vector<std::string>{"receive", "-key", key_file, "-out", out_dir},
                                       options);
  const std::string& first = process_->Output();
  if (!process_->WaitForOutput("\n", kReceiverStartLimit) || !first.starts_with(kListening)) {
    // Kept as an error instead of thrown, so the object is complete and its destructor still ends
    // the child.
    start_error_ = "the receiver did not start: " + first;
    return;
  }
  // stoi stops at the first character that is not a digit, so the rest of the output does no harm.
  port_ = std::stoi(first.substr(kListening.size()));
}

PackageReceiver::~PackageReceiver() {
  process_->Signal(SIGTERM);
  process_->Wait();
}

std::string PackageReceiver::URL(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::string PackageReceiver::WaitForPackage(int n, std::chrono::milliseconds limit) {
  const std::string name = fmt::format("package-{:06}.pkg", n);
  if (!process_->WaitForOutput(name, limit)) return "";
  const std::string& out = process_->Output();
  const std::size_t line = out.find(name);
  // Searching from the package's name skips the ids of packages reported before it. The 8 below is
  // the length of "sync_id=".
  const std::size_t at = out.find("sync_id=", line);
  if (at == std::string::npos) return "";
  const std::size_t end = out.find(' ', at);
  return out.substr(at + 8, end - at - 8);
}

}  // namespace krel::testing
