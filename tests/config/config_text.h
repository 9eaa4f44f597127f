#pragma once

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/context.h"
#include "config/general.h"

namespace krel::config::testing {

// The record of a configuration text that must parse; a test that gets this
// wrong fails with the parser's message.
inline General ParseConfig(const std::string& yaml) {
  base::Result<General> g = ParseText(yaml);
  if (!g) throw std::runtime_error("test configuration does not parse: " + g.error().Message());
  return std::move(*g);
}

// Fails the test when any line of `secret` longer than a few characters shows
// up in `text`.
inline void ExpectNoPieceOf(const std::string& text, const std::string& secret) {
  std::size_t start = 0;
  while (start < secret.size()) {
    std::size_t end = secret.find('\n', start);
    if (end == std::string::npos) end = secret.size();
    const std::string line = secret.substr(start, end - start);
    if (line.size() >= 6) {
      EXPECT_EQ(text.find(line), std::string::npos) << "secret piece \"" << line << "\" in: " << text;
    }
    start = end + 1;
  }
}

}  // namespace krel::config::testing
