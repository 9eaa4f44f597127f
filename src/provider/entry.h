#pragma once

#include <string>
#include <vector>

namespace krel::provider {

// One attribute of a directory entry as the server sent it.
struct Attribute {
  std::string Name;
  std::vector<std::string> Values;
};

// A directory entry: its DN and its attributes, in the server's order.
struct Entry {
  std::string DN;
  std::vector<Attribute> Attributes;
};

}  // namespace krel::provider
