#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sync/package_format.h"

namespace krel::packagetool {

// A package taken apart and checked for what a receiver relies on: the
// fixed header and lengths (ReadPackage), metadata that is a YAML mapping
// whose "records" count agrees with the package, and record lines that have
// as many fields as the header line has columns.
struct CheckedPackage {
  sync::PackageView view;
  std::vector<std::string> columns;            // the header line split at ";"
  std::vector<std::vector<std::string>> rows;  // each record line split at ";"
  // The metadata's top-level scalar values by key (lists and maps left out).
  std::map<std::string, std::string> facts;

  // The metadata value of `key`, or "-" when the metadata has none.
  std::string Fact(const std::string& key) const;
};

base::Result<CheckedPackage> CheckPackage(std::string_view package);

// Record lines carry no quoting: fields are the text between ";" separators.
std::vector<std::string> SplitFields(std::string_view line);

}  // namespace krel::packagetool
