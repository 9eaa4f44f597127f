#pragma once

#include <string>
#include <string_view>

namespace krel::scheduler {

// The character-level reading of a schedule expression. Each function walks
// its text once, front to back, and keeps no state per character, so a line
// of any length costs time in proportion to it and no stack.

// `text` with the ASCII white space after every comma removed: "1, 15"
// means "1,15", not two fields.
std::string joinCommaBlanks(std::string_view text);

// True when `text` is not empty and holds only ASCII digits, ASCII white
// space, ',', '*', '/' and '-'.
bool onlyExpressionChars(std::string_view text);

// The tokens of one time field in order: maximal runs of ASCII digits and
// maximal runs of anything else ("10-20/5" reads 10, "-", 20, "/", 5).
class FieldTokens {
 public:
  explicit FieldTokens(std::string_view field) : rest_(field) {}

  // Sets `token` to the next run; false once the field is used up.
  bool Next(std::string_view& token);

 private:
  std::string_view rest_;
};

}  // namespace krel::scheduler
