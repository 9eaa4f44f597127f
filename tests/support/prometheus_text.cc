/*
 * Turns a metrics page into two maps, sample values by series and types by metric name.
 * ParsePrometheusText works line by line and gives up at the first line it can't read; Value looks
 * a series up exactly as it was written, label order included.
 */
#include "support/prometheus_text.h"

#include <cstdlib>

namespace krel::testing {

std::optional<double> PrometheusText::Value(const std::string& series) const {
  auto it = samples.find(series);
  if (it == samples.end()) return std::nullopt;
  return it->second;
}

std::optional<PrometheusText> ParsePrometheusText(std::string_view text) {
  PrometheusText out;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string line(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (line.empty() || line.starts_with("# HELP ")) continue;
    if (line.starts_with("# TYPE ")) {
      // 7 is the length of "# TYPE ", so "# TYPE up gauge" stores "gauge" under "up".
      const std::size_t space = line.find(' ', 7);
      if (space == std::string::npos) return std::nullopt;
      out.types[line.substr(7, space - 7)] = line.substr(space + 1);
      continue;
    }
    if (line.starts_with('#')) continue;
    // Label values may hold spaces; the series ends at its closing brace.
    const std::size_t close = line.find('{') == std::string::npos ? 0 : line.rfind('}');
    const std::size_t space = line.find(' ', close);
    if (space == std::string::npos || close == std::string::npos) return std::nullopt;
    const std::string value = line.substr(space + 1);
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // The number must fill the rest of the line, so a sample followed by a timestamp is refused
    // too.
    if (end == value.c_str() || *end != '\0') return std::nullopt;
    out.samples[line.substr(0, space)] = number;
  }
  return out;
}

}  // namespace krel::testing
