#pragma once

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"

namespace krel::fuzz {

// A file in memory that code reading from a path opens through
// /proc/self/fd; each input is written into it whole.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
    if (fd_ < 0) Broken("memfd_create failed");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }

  const std::string& Path() const { return path_; }

  void Fill(const std::uint8_t* data, std::size_t size) const {
    if (ftruncate(fd_, 0) != 0) Broken("ftruncate of the memory file failed");
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) Broken("writing the memory file failed");
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace krel::fuzz
