#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace krel::util {

// Names, identifiers, attribute names, domains and rule values are compared
// case-insensitively and without surrounding blanks; these helpers bring
// them to that one form. Trimming removes Unicode white space (TrimSpace),
// lowering is the Unicode simple mapping (ToLower).

// `text` trimmed at both ends, then lower-cased.
std::string Normalize(std::string_view text);
// The same appended to `out` (see AppendLower).
void AppendNormalized(std::string& out, std::string_view text);

// `cells` with every entry trimmed and the entries that are then empty
// removed; the rest keep their order, their case and their repetitions.
std::vector<std::string> TrimmedNonBlank(std::vector<std::string> cells);

// As TrimmedNonBlank, with every remaining entry lower-cased.
std::vector<std::string> NormalizedNonBlank(std::vector<std::string> cells);

// A new dictionary whose keys and values are the Normalize of the old ones.
// When two keys normalise to the same key, the value of the key that sorts
// last in `m` wins.
std::map<std::string, std::string> NormalizeMap(const std::map<std::string, std::string>& m);

}  // namespace krel::util
