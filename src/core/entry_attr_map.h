#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krel::core {

// The values of one attribute as the converter reads them: the entry's own
// when they need no change, which is the common case and costs no copy, or
// copies of its own (trimmed, blanks dropped, binary values rendered). A
// borrowed list lives in the entry, which must outlive this.
class AttrValues {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  AttrValues() = default;
  static AttrValues Borrow(const std::vector<std::string>& values) {
    AttrValues v;
    v.borrowed_ = &values;
    return v;
  }
  AttrValues& operator=(std::vector<std::string> owned) {
    owned_ = std::move(owned);
    borrowed_ = nullptr;
    return *this;
  }

  const std::vector<std::string>& Get() const { return borrowed_ ? *borrowed_ : owned_; }
  operator const std::vector<std::string>&() const { return Get(); }
  bool empty() const { return Get().empty(); }
  std::size_t size() const { return Get().size(); }
  const std::string& front() const { return Get().front(); }
  const_iterator begin() const { return Get().begin(); }
  const_iterator end() const { return Get().end(); }
  void clear() { *this = std::vector<std::string>(); }

  friend bool operator==(const AttrValues& a, const std::vector<std::string>& b) { return a.Get() == b; }

 private:
  const std::vector<std::string>* borrowed_ = nullptr;
  std::vector<std::string> owned_;
};

// Attribute name (normalised) to the attribute's values, as the converter
// reads an entry. The pairs sit in one vector in the order they were first
// named: an entry has a handful of mapped attributes, where a look along a
// vector beats a tree and one allocation serves them all, instead of one a
// node, for every user of a read.
class EntryAttrMap {
 public:
  using value_type = std::pair<std::string, AttrValues>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  EntryAttrMap() = default;
  EntryAttrMap(std::initializer_list<std::pair<std::string, std::vector<std::string>>> pairs) {
    for (const auto& p : pairs) (*this)[p.first] = p.second;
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
  AttrValues& operator[](std::string_view name) {
    if (iterator it = find(name); it != end()) return it->second;
    return pairs_.emplace_back(std::string(name), AttrValues()).second;
  }
  // The same, keeping `name` itself when it is new.
  AttrValues& Take(std::string name) {
    if (iterator it = find(name); it != end()) return it->second;
    return pairs_.emplace_back(std::move(name), AttrValues()).second;
  }

 private:
  std::vector<value_type> pairs_;
};

}  // namespace krel::core
