/*
 * Joins column names into one line: {"id", "email"} gives "id;email\n", an empty list just "\n".
 */
#include "entity/user_fields.h"

namespace krel::entity {

std::string HeaderLine(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ';';
    out += fields[i];
  }
  out += '\n';
  return out;
}

}  // namespace krel::entity
