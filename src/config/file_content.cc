/*
 * Reads a size-limited file and returns a trimmed copy; one holding only white space gives an
 * empty string, not an error.
 */
#include "config/file_content.h"

#include "util/read_file.h"
#include "util/text_trim.h"

namespace krel::config {

base::Result<std::string> loadFileContent(const std::string& path) {
  base::Result<std::string> content = util::ReadFile(path, kMaxSecretFileSize);
  if (!content) return base::Fail(content.error());
  return std::string(util::TrimSpace(*content));
}

}  // namespace krel::config
