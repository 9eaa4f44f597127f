#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger/settings.h"

namespace krel::testing {

// Collects the logger's lines in memory for the life of the object and puts
// the logger's settings back to their start values on both ends.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const;
  std::vector<std::string> Lines() const;
  // Writes seen so far; each one is a whole line.
  std::vector<std::string> Writes() const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace krel::testing
