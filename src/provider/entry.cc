/*
 * Packs a directory entry into one allocation and keeps its views right when the entry is copied
 * or moved. EntryBuilder collects views through Start, AddAttribute and AddValue, in that order,
 * and Build measures them, allocates once and copies the text in. The bytes behind those views
 * must therefore stay alive until Build returns. A copied Entry gets the same bytes in a new
 * block, with each pointer shifted to it; a move hands over the block, so its pointers stay valid.
 */
#include "provider/entry.h"

#include <cstring>
#include <memory>
#include <utility>

namespace krel::provider {
namespace {

// The block is allocated as bytes, aligned for max_align_t, with the AttributeViews first and the
// string_views right behind them. These two conditions keep both arrays aligned without padding.
static_assert(alignof(AttributeView) <= alignof(std::max_align_t));
static_assert(alignof(std::string_view) <= alignof(AttributeView));

// `p`, a pointer into the block at `from`, as the same place in the block at `to`.
template <typename T>
T* Rebased(const T* p, const std::byte* from, std::byte* to) {
  return reinterpret_cast<T*>(to + (reinterpret_cast<const std::byte*>(p) - from));
}

std::string_view Rebased(std::string_view text, const std::byte* from, std::byte* to) {
  // An empty view may hold a null pointer, which has no offset in the block.
  if (text.empty()) return {};
  return {Rebased(text.data(), from, to), text.size()};
}

}  // namespace

Entry::Entry(std::string_view dn, const std::vector<Attribute>& attributes) {
  EntryBuilder builder;
  builder.Start(dn);
  for (const Attribute& a : attributes) {
    builder.AddAttribute(a.name);
    for (const std::string& v : a.values) builder.AddValue(v);
  }
  *this = builder.Build();
}

Entry::Entry(const Entry& other) : block_size_(other.block_size_) {
  if (!other.block_) return;
  block_ = std::make_unique_for_overwrite<std::byte[]>(block_size_);
  std::memcpy(block_.get(), other.block_.get(), block_size_);
  const std::byte* from = other.block_.get();
  std::byte* to = block_.get();
  dn_ = Rebased(other.dn_, from, to);
  // The views sit in the block as the copy put them; each now points into
  // the other block and moves over to this one.
  AttributeView* attrs = Rebased(other.attributes_.data(), from, to);
  // Until its turn, each view in the new block still points into the old one. The values' pointer
  // is rebased before use, so the writes land in the copy and not in `other`.
  for (std::size_t i = 0; i < other.attributes_.size(); ++i) {
    AttributeView& a = attrs[i];
    a.name = Rebased(a.name, from, to);
    std::string_view* values = a.values.empty() ? nullptr : Rebased(a.values.data(), from, to);
    for (std::size_t k = 0; k < a.values.size(); ++k) values[k] = Rebased(values[k], from, to);
    a.values = {values, a.values.size()};
  }
  attributes_ = {attrs, other.attributes_.size()};
}

Entry::Entry(Entry&& other) noexcept
    : block_(std::move(other.block_)),
      block_size_(std::exchange(other.block_size_, 0)),
      dn_(std::exchange(other.dn_, {})),
      attributes_(std::exchange(other.attributes_, {})) {}

Entry& Entry::operator=(Entry&& other) noexcept {
  if (this == &other) return *this;
  block_ = std::move(other.block_);
  block_size_ = std::exchange(other.block_size_, 0);
  dn_ = std::exchange(other.dn_, {});
  attributes_ = std::exchange(other.attributes_, {});
  return *this;
}

Entry& Entry::operator=(const Entry& other) {
  // The copy is complete before anything here is replaced, so a failed allocation leaves this
  // entry as it was.
  if (this != &other) *this = Entry(other);
  return *this;
}

// A search names the few attributes the mapping reads: room for them at
// once instead of lists that double their way there on every page.
constexpr std::size_t kAttributesExpected = 8;
constexpr std::size_t kValuesExpected = 16;

EntryBuilder::EntryBuilder() {
  attributes_.reserve(kAttributesExpected);
  values_.reserve(kValuesExpected);
}

void EntryBuilder::Start(std::string_view dn) {
  dn_ = dn;
  attributes_.clear();
  values_.clear();
}

// The start is kept as an index because values_ may reallocate as it grows. Attribute a with
// values x and y, then b with z, gives {a, 0, 2} and {b, 2, 1}.
void EntryBuilder::AddAttribute(std::string_view name) { attributes_.push_back({name, values_.size(), 0}); }

// Needs an AddAttribute since the last Start: back() on an empty list is undefined.
void EntryBuilder::AddValue(std::string_view value) {
  values_.push_back(value);
  ++attributes_.back().values;
}

Entry EntryBuilder::Build() const {
  std::size_t text = dn_.size();
  for (const Pending& a : attributes_) text += a.name.size();
  for (std::string_view v : values_) text += v.size();
  const std::size_t attrs_bytes = attributes_.size() * sizeof(AttributeView);
  const std::size_t values_bytes = values_.size() * sizeof(std::string_view);

  Entry entry;
  // With 16-byte string_views and spans, DN "cn=a" and one attribute cn with value "a" take 32 +
  // 16 + 7 = 55 bytes, the text starting at offset 48.
  entry.block_size_ = attrs_bytes + values_bytes + text;
  if (entry.block_size_ == 0) return entry;
  entry.block_ = std::make_unique_for_overwrite<std::byte[]>(entry.block_size_);
  std::byte* base = entry.block_.get();
  auto* attrs = reinterpret_cast<AttributeView*>(base);
  auto* values = reinterpret_cast<std::string_view*>(base + attrs_bytes);
  char* next = reinterpret_cast<char*>(base + attrs_bytes + values_bytes);
  // Each text copied after the last; an empty one is left as no view.
  auto copy = [&next](std::string_view from) -> std::string_view {
    if (from.empty()) return {};
    std::memcpy(next, from.data(), from.size());
    std::string_view to(next, from.size());
    next += from.size();
    return to;
  };
  entry.dn_ = copy(dn_);
  // The block is raw memory, so the views are constructed in place. Values go before the
  // attributes whose spans cover them, which makes the text run DN, values, names.
  for (std::size_t i = 0; i < values_.size(); ++i) std::construct_at(values + i, copy(values_[i]));
  for (std::size_t i = 0; i < attributes_.size(); ++i) {
    const Pending& a = attributes_[i];
    std::construct_at(attrs + i, copy(a.name), std::span<const std::string_view>(values + a.first_value, a.values));
  }
  entry.attributes_ = {attrs, attributes_.size()};
  return entry;
}

}  // namespace krel::provider
