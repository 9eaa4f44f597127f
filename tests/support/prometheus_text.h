#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace krel::testing {

// The samples of a text in the Prometheus exposition format, keyed by the
// series as written ("name" or "name{label=\"value\"}"), and the TYPE of
// each metric name.
struct PrometheusText {
  std::map<std::string, double> samples;
  std::map<std::string, std::string> types;

  std::optional<double> Value(const std::string& series) const;
};

// Parses `text`; a line that is neither a comment nor "SERIES VALUE" makes
// the result none, so that a malformed exposition fails the test.
std::optional<PrometheusText> ParsePrometheusText(std::string_view text);

}  // namespace krel::testing
