/*
 * Turns a set of test settings into an integration section by writing them as YAML text and
 * passing that to the configuration parser, so that tests work with parsed values and not with a
 * struct filled by hand.
 */
#include "transport/integration_config.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace krel::transport::testing {

config::IntegrationSection IntegrationConfig(const IntegrationSettings& s) {
  std::string text = "integration:\n";
  auto add = [&text](const char* key, const std::string& value) {
    // A JSON string is a YAML double-quoted scalar.
    if (!value.empty()) text += std::string("  ") + key + ": " + nlohmann::json(value).dump() + "\n";
  };
  add("uri", s.uri);
  add("connection_test_uri", s.connection_test_uri);
  add("token", s.token);
  add("token_file", s.token_file);
  add("proxy_url", s.proxy_url);
  add("ca_file", s.ca_file);
  auto cfg = config::ParseText(text);
  // Thrown because the return type has no room for an error.
  if (!cfg) throw std::runtime_error("test configuration: " + cfg.error().Message());
  return cfg->integration;
}

}  // namespace krel::transport::testing
