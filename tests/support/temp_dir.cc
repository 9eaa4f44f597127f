/*
 * Makes a uniquely named directory, fills it with files on request and deletes the whole tree at
 * the end.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace krel::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "krel-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and tmpl then holds
  // the real name.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(std::string_view name, std::string_view content, int mode) const {
  std::filesystem::path p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  {
    // The inner scope closes the stream, so the content is flushed before the path is handed to
    // another process.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
  return p.string();
}

}  // namespace krel::testing
