/*
 * Compares the text exactly with two fixed word lists, so "tRUE" or a word with spaces around it
 * gives nullopt.
 */
#include "util/bool_text.h"

namespace krel::util {

std::optional<bool> ParseBoolText(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") {
    return false;
  }
  return std::nullopt;
}

}  // namespace krel::util
