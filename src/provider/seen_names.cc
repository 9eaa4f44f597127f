#include "provider/seen_names.h"

#include <functional>

namespace krel::provider {
namespace {

constexpr std::size_t kInitialSlots = 256;  // two pages of a hundred fit without growing

std::uint64_t hashOf(std::string_view name) {
  const std::uint64_t h = std::hash<std::string_view>{}(name);
  return h == 0 ? 1 : h;  // 0 marks a free slot
}

}  // namespace

bool SeenNames::placeHash(std::uint64_t hash) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (slots_[i] == hash) return false;
    if (slots_[i] == 0) {
      slots_[i] = hash;
      return true;
    }
  }
}

void SeenNames::grow() {
  std::vector<std::uint64_t> old = std::move(slots_);
  slots_.assign(old.empty() ? kInitialSlots : old.size() * 2, 0);
  for (std::uint64_t hash : old) {
    if (hash != 0) placeHash(hash);
  }
}

bool SeenNames::Insert(std::string_view name) {
  // At most half full, so that a probe finds a free slot within a few steps.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  if (!placeHash(hashOf(name))) return false;
  ++size_;
  return true;
}

}  // namespace krel::provider
