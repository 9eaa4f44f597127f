#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krel::core {

// The values of one attribute as the converter reads them: views of the
// entry's own when they need no change, which is the common case and costs
// no copy, or copies of its own (trimmed, blanks dropped, binary values
// rendered). Borrowed views point into the entry, which must outlive this.
class AttrValues {
 public:
  AttrValues() = default;
  static AttrValues Borrow(std::span<const std::string_view> values) {
    AttrValues v;
    v.values_ = values;
    return v;
  }
  // A move keeps every view: the lists' elements stay where they are. A
  // copy would view the other's copies.
  AttrValues(AttrValues&&) noexcept = default;
  AttrValues& operator=(AttrValues&&) noexcept = default;
  AttrValues(const AttrValues&) = delete;
  AttrValues& operator=(const AttrValues&) = delete;
  AttrValues& operator=(std::vector<std::string> owned) {
    owned_ = std::move(owned);
    viewOwned();
    return *this;
  }

  std::span<const std::string_view> Get() const { return values_; }
  bool empty() const { return values_.empty(); }
  std::size_t size() const { return values_.size(); }
  std::string_view front() const { return values_.front(); }
  auto begin() const { return values_.begin(); }
  auto end() const { return values_.end(); }
  void clear() { *this = std::vector<std::string>(); }

  friend bool operator==(const AttrValues& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  void viewOwned() {
    views_.assign(owned_.begin(), owned_.end());
    values_ = views_;
  }

  std::span<const std::string_view> values_;
  std::vector<std::string> owned_;
  std::vector<std::string_view> views_;
};

// Attribute name (normalised) to the attribute's values, as the converter
// reads an entry. The names are views of the names the mapping reads, which
// outlive the table. The pairs sit in one vector in the order they were
// first named: an entry has a handful of mapped attributes, where a look
// along a vector beats a tree; cleared and filled again for the next entry,
// the vector keeps its room.
class EntryAttrMap {
 public:
  using value_type = std::pair<std::string_view, AttrValues>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  void reserve(std::size_t n) { pairs_.reserve(n); }
  void clear() { pairs_.clear(); }
  std::size_t size() const { return pairs_.size(); }
  bool empty() const { return pairs_.empty(); }

  iterator begin() { return pairs_.begin(); }
  iterator end() { return pairs_.end(); }
  const_iterator begin() const { return pairs_.begin(); }
  const_iterator end() const { return pairs_.end(); }

  iterator find(std::string_view name) {
    return std::find_if(begin(), end(), [name](const value_type& p) { return p.first == name; });
  }
  const_iterator find(std::string_view name) const {
    return std::find_if(begin(), end(), [name](const value_type& p) { return p.first == name; });
  }
  bool contains(std::string_view name) const { return find(name) != end(); }

  // The values under `name`, none yet when it is new; `name` must outlive
  // the table.
  AttrValues& operator[](std::string_view name) {
    if (iterator it = find(name); it != end()) return it->second;
    return pairs_.emplace_back(name, AttrValues()).second;
  }

 private:
  std::vector<value_type> pairs_;
};

}  // namespace krel::core
