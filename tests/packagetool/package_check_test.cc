#include "packagetool/package_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace krel::packagetool {
namespace {

// A package of one column and no records around `metadata`.
std::string PackageWithMetadata(const std::string& metadata) {
  std::string package = {1, 0, 0, static_cast<char>(metadata.size() & 0xff), static_cast<char>(metadata.size() >> 8)};
  return package + metadata + "id\n";
}

// The error of a package goes to the operator's terminal: what the YAML
// parser quotes of broken metadata must arrive there escaped.
TEST(CheckPackageTest, MetadataErrorsCarryNoControlCharacters) {
  struct Case {
    std::string metadata;
    std::string shown;  // how the offending character appears in the error
  };
  const Case cases[] = {
      {"\"\\\x1b\"", "\\x1b"},
      {"\"\\\x0b\"", "\\x0b"},
      {"a: \"\\\x07[31m\"", "\\x07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    auto checked = CheckPackage(PackageWithMetadata(c.metadata));
    ASSERT_FALSE(checked);
    const std::string& message = checked.error().Message();
    EXPECT_TRUE(message.starts_with("package: the metadata is not valid YAML: ")) << message;
    EXPECT_NE(message.find(c.shown), std::string::npos) << message;
    EXPECT_TRUE(std::none_of(message.begin(), message.end(),
                             [](unsigned char ch) { return ch < 0x20 || ch == 0x7f; }))
        << message;
  }
}

}  // namespace
}  // namespace krel::packagetool
