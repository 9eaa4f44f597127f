#pragma once

#include <string>

#include "config/general.h"

namespace krel::transport::testing {

// The integration section of a configuration file; empty fields are left out.
struct IntegrationSettings {
  std::string uri = {};
  std::string connection_test_uri = {};
  std::string token = {};
  std::string token_file = {};
  std::string proxy_url = {};
  std::string ca_file = {};
};

// The section of a configuration parsed from text holding only it, the way a
// command loads it.
config::IntegrationSection IntegrationConfig(const IntegrationSettings& s);

}  // namespace krel::transport::testing
