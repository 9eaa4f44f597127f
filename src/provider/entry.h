#pragma once

#include <string>
#include <vector>

namespace krel::provider {

// One attribute of a directory entry as the server sent it.
struct Attribute {
  std::string name;
  std::vector<std::string> values;
};

// A directory entry: its DN and its attributes, in the server's order.
struct Entry {
  std::string DN;
  std::vector<Attribute> attributes;
};

}  // namespace krel::provider
