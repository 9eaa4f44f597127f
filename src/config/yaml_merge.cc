#include "config/yaml_merge.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/yaml_decode.h"
#include "config/yaml_node_set.h"

namespace krel::config::yaml {
namespace {

constexpr std::string_view kMergeKey = "<<";

// Only a plain "<<" merges; a quoted one is an ordinary key.
bool IsMergeKey(const YAML::Node& key) { return key.IsScalar() && IsPlain(key) && key.Scalar() == kMergeKey; }

std::string ChildPath(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

// The mappings a merge key's value lends, in the order listed.
std::vector<YAML::Node> MergeSources(const YAML::Node& value, const std::string& path) {
  if (value.IsMap()) return {value};
  if (!value.IsSequence()) {
    Fail(value, path, fmt::format("expected a mapping or a list of mappings to merge, found {}", KindName(value)));
  }
  std::vector<YAML::Node> sources;
  sources.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const YAML::Node item = value[i];
    if (!item.IsMap()) {
      Fail(item, fmt::format("{}[{}]", path, i), fmt::format("expected a mapping to merge, found {}", KindName(item)));
    }
    sources.push_back(item);
  }
  return sources;
}

// Resolves the merge key of one mapping whose values are resolved already.
void MergeInto(YAML::Node map, const std::string& path) {
  const std::string mergePath = ChildPath(path, kMergeKey);
  // Held in optionals: assigning to a YAML::Node would rewrite the node it
  // refers to instead of rebinding it.
  std::optional<YAML::Node> mergeKey;
  std::optional<YAML::Node> mergeValue;
  std::set<std::string, std::less<>> present;
  for (const auto& item : std::as_const(map)) {
    if (IsMergeKey(item.first)) {
      if (mergeKey) Fail(item.first, mergePath, "key is given twice");
      mergeKey.emplace(item.first);
      mergeValue.emplace(item.second);
    } else if (item.first.IsScalar()) {
      present.insert(item.first.Scalar());
    }
  }
  if (!mergeKey) return;

  const std::vector<YAML::Node> sources = MergeSources(*mergeValue, mergePath);
  map.remove(*mergeKey);
  for (const YAML::Node& source : sources) {
    for (const auto& item : source) {
      // Keys that are not scalars name no setting, so they are not lent.
      if (!item.first.IsScalar()) continue;
      if (!present.insert(item.first.Scalar()).second) continue;
      map.force_insert(item.first, item.second);
    }
  }
}

}  // namespace

void ResolveMerges(const YAML::Node& root) {
  struct Step {
    YAML::Node node;
    std::string path;
    bool childrenDone;  // the node's values are resolved; its own merge is next
  };
  NodeSet seen;  // the collections met so far
  std::vector<Step> stack;
  stack.push_back({root, "", false});
  while (!stack.empty()) {
    Step step = std::move(stack.back());
    stack.pop_back();
    if (step.childrenDone) {
      MergeInto(step.node, step.path);
      continue;
    }
    if (!step.node.IsMap() && !step.node.IsSequence()) continue;
    if (!seen.Insert(step.node)) continue;

    const YAML::Node& node = step.node;
    std::vector<Step> children;
    if (node.IsSequence()) {
      for (std::size_t i = 0; i < node.size(); ++i) {
        children.push_back({node[i], fmt::format("{}[{}]", step.path, i), false});
      }
    } else {
      stack.push_back({node, step.path, true});
      for (const auto& item : node) {
        std::string key = item.first.IsScalar() ? item.first.Scalar() : "?";
        children.push_back({item.second, ChildPath(step.path, key), false});
      }
    }
    // Pushed last to first, so that they are walked in the order written.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
}

}  // namespace krel::config::yaml
