#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace krel::core {

// A package taken apart: the receiving side's view, used by the package tool
// and by tests.
struct PackageView {
  std::uint8_t version = 0;
  std::string signature;
  std::string metadata;  // the YAML text
  std::string header;    // the header line without its line feed
  std::vector<std::string> records;  // record lines without their line feeds
};

// Splits a package; fails when the fixed header, the lengths or the line
// structure do not add up.
base::Result<PackageView> ReadPackage(std::string_view package);

}  // namespace krel::core
