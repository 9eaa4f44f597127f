/*
 * Cuts a marked YAML block out of a documentation file and swaps its example names for a test's
 * own, so that the documentation itself is what gets tested. Problems are reported as test
 * failures; an unreadable file or a missing block also yields an empty string.
 */
#include "support/documented_example.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/fixture_state.h"
#include "util/read_file.h"

namespace krel::testing {
namespace {

constexpr std::size_t kDocLimit = 1 << 20;

}  // namespace

std::string DocumentedExample(std::string_view doc, std::string_view marker, const ExampleNames& names) {
  const std::string path = fmt::format("{}/{}", KREL_SOURCE_DIR, doc);
  auto text = util::ReadFile(path, kDocLimit);
  if (!text) {
    ADD_FAILURE() << text.error().Message();
    return "";
  }
  const std::string start = fmt::format("<!-- {} -->\n```yaml\n", marker);
  constexpr std::string_view kEnd = "```\n<!-- end -->";
  const std::size_t begin = text->find(start);
  // A missing start marker carries npos into `end`, so the single check below covers both markers.
  const std::size_t end = begin == std::string::npos ? begin : text->find(kEnd, begin);
  if (end == std::string::npos) {
    ADD_FAILURE() << doc << " has no block between " << start << " and " << kEnd;
    return "";
  }
  std::string yaml = text->substr(begin + start.size(), end - begin - start.size());
  // Pairs are applied in order, each to the result of the one before, so a name that contains
  // another must come first.
  for (const auto& [example, ours] : names) {
    if (ReplaceAll(yaml, example, ours) == 0) ADD_FAILURE() << "the example " << marker << " no longer names " << example;
  }
  return yaml;
}

}  // namespace krel::testing
