#include "support/process_resources.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace krel::testing {

ProcessResources ProcessResources::Now() {
  ProcessResources now;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    // The listing's own descriptor, open only while it is read.
    if (ec || target.starts_with("/proc/")) continue;
    now.descriptors[std::stoi(entry.path().filename().string())] = target;
  }
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) ++now.threads;
  return now;
}

std::string ProcessResources::ChangeSince(const ProcessResources& before) const {
  std::string text;
  auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
  for (const auto& [fd, target] : descriptors) {
    auto was = before.descriptors.find(fd);
    if (was == before.descriptors.end() || was->second != target) add(fmt::format("opened {} ({})", fd, target));
  }
  for (const auto& [fd, target] : before.descriptors) {
    if (!descriptors.contains(fd)) add(fmt::format("closed {} ({})", fd, target));
  }
  if (threads != before.threads) {
    add(fmt::format("{} threads, {} before", threads, before.threads));
  }
  return text.empty() ? "no change" : text;
}

}  // namespace krel::testing
