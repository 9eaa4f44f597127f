#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krel::testing {

// Example names of a documented configuration and what a test puts in
// their place.
using ExampleNames = std::vector<std::pair<std::string, std::string>>;

// The YAML block of the documentation file `doc` (relative to the source
// tree) between "<!-- `marker` -->\n```yaml\n" and "```\n<!-- end -->", as
// the tests run it: word for word, but every example name of `names`
// replaced by the test's (each must occur). "" when the file holds no such
// block; a failure is added for that and for every name no longer there.
std::string DocumentedExample(std::string_view doc, std::string_view marker, const ExampleNames& names);

}  // namespace krel::testing
