#pragma once

#include <yaml-cpp/yaml.h>

namespace krel::config::yaml {

// Resolves every merge key ("<<") of a loaded tree in place, as YAML 1.1
// defines them and yaml-cpp does not: the key's value, a mapping or a list of
// mappings, lends the enclosing mapping each key it does not have itself.
// Keys written in the mapping win; among merged mappings the first one listed
// wins. A merged mapping's own merges are resolved before it lends its keys.
// Any other value of the key is a DecodeError naming its line.
//
// Every node is visited once, however many aliases lead to it, so a file that
// nests aliases costs time in proportion to its own size; the walk keeps its
// own stack, so deep trees cost no call stack.
void ResolveMerges(const YAML::Node& root);

}  // namespace krel::config::yaml
