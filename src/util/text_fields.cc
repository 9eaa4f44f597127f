/*
 * Makes one pass over the decoded runes, opening a field at a non-space and closing it at the next
 * space. The results are views into `text`, whose buffer must outlive them.
 */
#include "util/text_fields.h"

#include "util/text_trim.h"
#include "util/utf8.h"

namespace krel::util {

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  // npos means that no field is open.
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t n;
    char32_t c = DecodeRune(text.substr(pos), n);
    bool space = c != kInvalidRune && IsUnicodeSpace(c);
    if (space && start != std::string_view::npos) {
      fields.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += n;
  }
  if (start != std::string_view::npos) fields.push_back(text.substr(start));
  return fields;
}

}  // namespace krel::util
