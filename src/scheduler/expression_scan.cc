/*
 * Reads schedule text character by character: one pass closes the blanks after commas, one checks
 * the alphabet, and FieldTokens cuts a single field into runs for the parser.
 */
#include "scheduler/expression_scan.h"

namespace krel::scheduler {
namespace {

// Spelled out instead of std::isspace and std::isdigit so that only ASCII
// white space and digits count, whatever the locale.
bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string joinCommaBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool afterComma = false;
  for (char c : text) {
    // Skipping leaves the flag set, so a whole run of blanks goes, however long it is.
    if (afterComma && isAsciiSpace(c)) continue;
    afterComma = c == ',';
    out += c;
  }
  return out;
}

bool onlyExpressionChars(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isAsciiDigit(c) && !isAsciiSpace(c) && c != ',' && c != '*' && c != '/' && c != '-') return false;
  }
  return true;
}

bool FieldTokens::Next(std::string_view& token) {
  if (rest_.empty()) return false;
  const bool digits = isAsciiDigit(rest_.front());
  std::size_t length = 1;
  while (length < rest_.size() && isAsciiDigit(rest_[length]) == digits) ++length;
  // The token is a view into the caller's field, whose text must outlive it.
  token = rest_.substr(0, length);
  rest_.remove_prefix(length);
  return true;
}

}  // namespace krel::scheduler
