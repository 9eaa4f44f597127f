#include "config/file_content.h"

#include "util/read_file.h"
#include "util/text_trim.h"

namespace krel::config {

namespace {

base::Result<std::string> Trimmed(base::Result<std::string> content) {
  if (!content) return base::Fail(content.error());
  return std::string(util::TrimSpace(*content));
}

}  // namespace

base::Result<std::string> loadFileContent(const std::string& path) {
  return Trimmed(util::ReadFile(path, kMaxSecretFileSize));
}

base::Result<std::string> loadSecretFileContent(const std::string& path) {
  return Trimmed(util::ReadPrivateFile(path, kMaxSecretFileSize));
}

}  // namespace krel::config
