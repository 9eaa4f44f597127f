#include "config/unknown_keys.h"

#include <utility>

namespace krel::config::yaml {
namespace {

// Calls `visit` with every value and list item directly inside `node`.
template <typename Visit>
void ForEachChild(const YAML::Node& node, Visit&& visit) {
  if (node.IsMap()) {
    for (const auto& item : node) visit(YAML::Node(item.second));
  } else if (node.IsSequence()) {
    for (const auto& item : node) visit(YAML::Node(item));
  }
}

// The nodes of `root` reached from more than one place: anchors in use.
NodeSet ReusedNodes(const YAML::Node& root) {
  NodeSet seen;
  NodeSet reused;
  std::vector<YAML::Node> stack{root};
  seen.Insert(root);
  while (!stack.empty()) {
    const YAML::Node node = stack.back();
    stack.pop_back();
    ForEachChild(node, [&](const YAML::Node& child) {
      if (seen.Insert(child)) {
        stack.push_back(child);
      } else {
        reused.Insert(child);
      }
    });
  }
  return reused;
}

}  // namespace

UnknownKeys::UnknownKeys(const YAML::Node& root) {
  const NodeSet reused = ReusedNodes(root);
  // Children before their parent, each node once, so nested aliases cost no
  // more than the text.
  NodeSet expanded;
  std::vector<std::pair<YAML::Node, bool>> stack{{root, false}};
  while (!stack.empty()) {
    auto [node, children_done] = std::move(stack.back());
    stack.pop_back();
    if (!children_done) {
      if (!expanded.Insert(node)) continue;
      stack.emplace_back(node, true);
      ForEachChild(node, [&](const YAML::Node& child) { stack.emplace_back(child, false); });
      continue;
    }
    bool anchored = reused.Contains(node);
    ForEachChild(node, [&](const YAML::Node& child) { anchored = anchored || anchored_.Contains(child); });
    if (anchored) anchored_.Insert(node);
  }
}

void UnknownKeys::Offer(const YAML::Node& value, std::string path) {
  if (!anchored_.Contains(value)) paths_.push_back(std::move(path));
}

}  // namespace krel::config::yaml
