/*
 * Bounds what one page of a search may hold, in entries and in bytes. A PageMeasure fixes both
 * limits when it is built, and each Add counts one more item into its running totals before
 * comparing them, so one object serves one page.
 */
#include "provider/page_measure.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace krel::provider {
namespace {

// "256 MiB", or bytes for a limit that is not a whole number of MiB.
std::string BytesText(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // 1572864 bytes stays in bytes, since 1.5 MiB is not whole; the first test keeps 0 from reading
  // "0 MiB".
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

std::size_t PageEntryLimit(int page_size) {
  // A negative size becomes 0 before the cast, which would otherwise make it huge. Size 100 gives
  // 1000, size 800 gives 1600.
  return std::max(std::size_t{2} * static_cast<std::size_t>(std::max(page_size, 0)), kMinPageEntryLimit);
}

std::size_t EntryBytes(const Entry& entry) {
  std::size_t bytes = entry.DN().size();
  for (const AttributeView& a : entry.Attributes()) {
    bytes += a.name.size();
    for (std::string_view v : a.values) bytes += v.size();
  }
  return bytes;
}

PageMeasure::PageMeasure(int page_size, std::size_t max_bytes)
    : page_size_(page_size), max_items_(PageEntryLimit(page_size)), max_bytes_(max_bytes) {}

base::Error PageMeasure::Add(std::size_t bytes) {
  bytes_ += bytes;
  // Exactly max_items_ items still pass; the next one fails.
  if (++items_ > max_items_) {
    return base::Errorf(
        "ldap: the server sent more than {} entries in one page, where {} were asked for (the limit is twice that, "
        "at least {}): the read stops",
        max_items_, page_size_, kMinPageEntryLimit);
  }
  if (bytes_ > max_bytes_) {
    return base::Errorf("ldap: the server sent more than {} in one page (the limit of a page): the read stops",
                        BytesText(max_bytes_));
  }
  return {};
}

}  // namespace krel::provider
