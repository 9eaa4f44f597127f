#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krel::core {

// Attribute name (normalised) to the attribute's values, as the converter
// reads an entry. The pairs sit in one vector in the order they were first
// named: an entry has a handful of mapped attributes, where a look along a
// vector beats a tree and one allocation serves them all, instead of one a
// node, for every user of a read.
class EntryAttrMap {
 public:
  using value_type = std::pair<std::string, std::vector<std::string>>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  EntryAttrMap() = default;
  EntryAttrMap(std::initializer_list<value_type> pairs) {
    for (const value_type& p : pairs) (*this)[p.first] = p.second;
  }

  void reserve(std::size_t n) { pairs_.reserve(n); }
  std::size_t size() const { return pairs_.size(); }
  bool empty() const { return pairs_.empty(); }

  iterator begin() { return pairs_.begin(); }
  iterator end() { return pairs_.end(); }
  const_iterator begin() const { return pairs_.begin(); }
  const_iterator end() const { return pairs_.end(); }

  iterator find(std::string_view name) {
    iterator it = begin();
    while (it != end() && it->first != name) ++it;
    return it;
  }
  const_iterator find(std::string_view name) const {
    const_iterator it = begin();
    while (it != end() && it->first != name) ++it;
    return it;
  }
  bool contains(std::string_view name) const { return find(name) != end(); }

  // The values under `name`, none yet when it is new.
  std::vector<std::string>& operator[](std::string_view name) {
    if (iterator it = find(name); it != end()) return it->second;
    return pairs_.emplace_back(std::string(name), std::vector<std::string>()).second;
  }

 private:
  std::vector<value_type> pairs_;
};

}  // namespace krel::core
