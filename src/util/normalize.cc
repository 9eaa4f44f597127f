#include "util/normalize.h"

#include "util/text_trim.h"
#include "util/unicode_lower.h"

namespace krel::util {

std::string Normalize(std::string_view text) { return ToLower(TrimSpace(text)); }

void AppendNormalized(std::string& out, std::string_view text) { AppendLower(out, TrimSpace(text)); }

std::vector<std::string> TrimmedNonBlank(std::vector<std::string> cells) {
  // One pass that keeps order: non-empty entries move down over the gaps
  // left by empty ones, then the tail is cut.
  std::size_t write = 0;
  for (std::size_t read = 0; read < cells.size(); ++read) {
    std::string_view trimmed = TrimSpace(cells[read]);
    if (trimmed.empty()) continue;
    if (write != read || trimmed.size() != cells[read].size()) cells[write] = std::string(trimmed);
    ++write;
  }
  cells.resize(write);
  return cells;
}

std::vector<std::string> NormalizedNonBlank(std::vector<std::string> cells) {
  cells = TrimmedNonBlank(std::move(cells));
  for (std::string& cell : cells) cell = ToLower(cell);
  return cells;
}

std::map<std::string, std::string> NormalizeMap(const std::map<std::string, std::string>& m) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : m) out.insert_or_assign(Normalize(key), Normalize(value));
  return out;
}

}  // namespace krel::util
