#include "support/fixture_state.h"

#include <signal.h>

#include <cstdlib>
#include <deque>
#include <fstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/file_facts.h"

namespace krel::testing {

std::map<std::string, std::string> ReadFixtureState(const std::string& path) {
  std::map<std::string, std::string> state;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) state[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return state;
}

std::string LastLines(const std::string& path, int count) {
  std::deque<std::string> tail;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    tail.push_back(line);
    if (tail.size() > static_cast<std::size_t>(count)) tail.pop_front();
  }
  std::string out;
  for (const auto& l : tail) out += l + "\n";
  return out;
}

std::string FirstLine(const std::string& path) {
  std::string text = FileContent(path);
  return text.substr(0, text.find('\n'));
}

bool ProcessRunning(const std::string& pid_text) {
  const int pid = std::atoi(pid_text.c_str());
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  // A server that died and was not reaped yet is gone all the same.
  std::string stat = FileContent(fmt::format("/proc/{}/stat", pid));
  auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

int ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  int n = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    ++n;
  }
  return n;
}

void EditConfig(const std::string& path, std::string_view from, std::string_view to) {
  std::string yaml = FileContent(path);
  if (ReplaceAll(yaml, from, to) == 0) {
    ADD_FAILURE() << path << " holds no " << from << ":\n" << yaml;
    return;
  }
  std::ofstream(path, std::ios::trunc) << yaml;
}

}  // namespace krel::testing
