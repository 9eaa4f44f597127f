#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace krel::provider {

// One attribute of an entry to write (Connection::Add), or to make an entry
// of: it owns its name and values.
struct Attribute {
  std::string name;
  std::vector<std::string> values;
};

// One attribute of an Entry: views into the entry's block, valid while the
// entry lives. Values are bytes: they may hold NULs and need not be text.
struct AttributeView {
  std::string_view name;
  std::span<const std::string_view> values;
};

// A directory entry: its DN and its attributes, in the server's order. It is
// held as one block: the attributes' views, the values' views, then the DN,
// names and values one after the other, so that an entry read costs one
// allocation however many attributes and values it has. A move keeps the
// block (and every view taken from it); a copy makes a block of its own.
class Entry {
 public:
  Entry() = default;
  Entry(std::string_view dn, const std::vector<Attribute>& attributes);
  Entry(const Entry& other);
  Entry& operator=(const Entry& other);
  // The entry moved from is left empty, not viewing the block it gave up.
  Entry(Entry&& other) noexcept;
  Entry& operator=(Entry&& other) noexcept;

  std::string_view DN() const { return dn_; }
  std::span<const AttributeView> Attributes() const { return attributes_; }

 private:
  friend class EntryBuilder;
  std::unique_ptr<std::byte[]> block_;
  std::size_t block_size_ = 0;
  std::string_view dn_;
  std::span<const AttributeView> attributes_;
};

// Gathers an entry as views into bytes that live elsewhere (a message being
// decoded, a list of attributes), then copies them into the entry's one
// block. Kept across the entries of a page, its lists keep their room.
class EntryBuilder {
 public:
  EntryBuilder();
  void Start(std::string_view dn);
  void AddAttribute(std::string_view name);
  // A value of the attribute added last.
  void AddValue(std::string_view value);
  std::string_view DN() const { return dn_; }
  Entry Build() const;

 private:
  struct Pending {
    std::string_view name;
    std::size_t first_value;
    std::size_t values;
  };
  std::string_view dn_;
  std::vector<Pending> attributes_;
  std::vector<std::string_view> values_;
};

}  // namespace krel::provider
