#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace krel::config {

// Collects every problem of a section so that the operator sees them all at
// once; the error joins them with "; " in the order they were found.
class ErrMessages {
 public:
  void add(std::string message) { messages_.push_back(std::move(message)); }
  bool has() const { return !messages_.empty(); }
  std::string str() const;
  base::Error err() const;
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

}  // namespace krel::config
