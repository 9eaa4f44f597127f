#pragma once

#include <unordered_map>

#include <yaml-cpp/yaml.h>

namespace krel::config::yaml {

// A set of nodes of one loaded tree. An alias is the very node of its
// anchor; yaml-cpp offers no key for a node, so nodes are filed by where they
// start in the text and is() tells apart the few that start at the same place.
class NodeSet {
 public:
  // True when `node` was not in the set; it is from now on.
  bool Insert(const YAML::Node& node) {
    if (Contains(node)) return false;
    nodes_.emplace(node.Mark().pos, node);
    return true;
  }

  bool Contains(const YAML::Node& node) const {
    auto [from, to] = nodes_.equal_range(node.Mark().pos);
    for (auto it = from; it != to; ++it) {
      if (it->second.is(node)) return true;
    }
    return false;
  }

 private:
  std::unordered_multimap<int, YAML::Node> nodes_;
};

}  // namespace krel::config::yaml
