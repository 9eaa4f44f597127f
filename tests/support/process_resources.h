#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace krel::testing {

// What this process holds that code could leave behind: its open
// descriptors, each with what it refers to ("socket:[123]", a path), and the
// number of its threads.
struct ProcessResources {
  std::map<int, std::string> descriptors;
  std::size_t threads = 0;

  static ProcessResources Now();
  bool operator==(const ProcessResources&) const = default;
  // What this holds that `before` did not, and the other way round, for a
  // failure message: "opened 12 (socket:[123]); 1 thread more".
  std::string ChangeSince(const ProcessResources& before) const;
};

}  // namespace krel::testing
