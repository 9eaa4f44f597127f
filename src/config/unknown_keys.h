#pragma once

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "config/yaml_node_set.h"

namespace krel::config::yaml {

// The keys of a file that no section accepts, in the order they are met.
// Operators keep anchors for merge keys under keys of their own
// (`x-common: &common {...}`): a key whose value, or anything in it, the file
// uses again through an alias holds such an anchor on purpose and is not
// collected. A key whose anchor nothing uses is collected like any other.
class UnknownKeys {
 public:
  // Notes the nodes of `root` that hold an anchor in use; to be made before
  // the merge keys are resolved, which removes the aliases they name.
  explicit UnknownKeys(const YAML::Node& root);

  // `value` is the value of the unknown key at `path` ("ldap.ca_fle").
  void Offer(const YAML::Node& value, std::string path);
  const std::vector<std::string>& Paths() const { return paths_; }

 private:
  NodeSet anchored_;  // nodes that are, or hold, a node reached from more than one place
  std::vector<std::string> paths_;
};

}  // namespace krel::config::yaml
