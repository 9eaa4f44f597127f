#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace krel::config {

// Collects every problem of a section so that the operator sees them all at
// once; the error joins them with "; " in the order they were found.
class ErrMessages {
 public:
  void Add(std::string message) { messages_.push_back(std::move(message)); }
  bool Any() const { return !messages_.empty(); }
  std::string Joined() const;
  base::Error AsError() const;
  const std::vector<std::string>& Messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

}  // namespace krel::config
