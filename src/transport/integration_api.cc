#include <fmt/format.h>

#include "config/ca_file.h"
#include "config/err_messages.h"
#include "config/file_content.h"
#include "transport/integration_api.h"
#include "config/value_checks.h"
#include "util/host_name.h"
#include "util/text_trim.h"

namespace krel::transport {
namespace {

using config::ErrMessages;
using config::IntegrationAPI;
using config::IntegrationSection;
using config::LoadCAFile;
using config::loadSecretFileContent;

// A placeholder in the host of a URL is check-config's host problem (the URL
// may carry a password, so it is never quoted); one elsewhere in it is
// named here.
void CheckURLPlaceholder(ErrMessages& errs, std::string_view key, const std::string& url) {
  if (util::IsHostName(util::URLHost(url))) CheckPlaceholder(errs, key, url);
}

// The integration token from token_file or token; shared by the upload and
// the connection-test settings.
base::Result<std::string> integrationToken(const IntegrationSection& section) {
  if (!section.token_file.empty()) {
    base::Result<std::string> token = loadSecretFileContent(section.token_file);
    if (!token) {
      return base::Fail(base::Error::Wrap(
          fmt::format("loading an integration token from a file:{}", token.error().Message()),
          token.error()));
    }
    return token;
  }
  if (!section.token.empty()) return std::string(util::TrimSpace(section.token));
  return base::Fail(base::Error::New("integration token not specified"));
}

// Both addresses share the token and the proxy, so the connection test goes
// the same way the uploads do.
base::Result<IntegrationAPI> integrationAPIOf(const IntegrationSection& section, std::string_view uri_key,
                                              const std::string& uri, std::string_view missing_uri,
                                              std::string_view problems_in) {
  IntegrationAPI out;
  out.uri = std::string(util::TrimSpace(uri));
  out.proxy_url = section.proxy_url;

  ErrMessages errs;
  if (out.uri.empty()) errs.Add(std::string(missing_uri));
  CheckURLPlaceholder(errs, uri_key, out.uri);
  CheckURLPlaceholder(errs, "integration.proxy_url", section.proxy_url);
  CheckPlaceholder(errs, "integration.token_file", section.token_file);
  CheckPlaceholder(errs, "integration.ca_file", section.ca_file);
  if (base::Result<std::string> token = integrationToken(section)) {
    out.token = std::move(*token);
  } else {
    errs.Add(token.error().Message());
  }
  if (!section.ca_file.empty()) {
    if (base::Result<std::string> pem = LoadCAFile(section.ca_file)) {
      out.trusted_ca_pem = std::move(*pem);
    } else {
      errs.Add(pem.error().Message());
    }
  }
  if (errs.Any())
    return base::Fail(base::Errorf("problems in {} configuration: [{}]", problems_in, errs.Joined()));
  return out;
}

}  // namespace

base::Result<IntegrationAPI> UploadAPI(const IntegrationSection& section) {
  return integrationAPIOf(section, "integration.uri", section.uri, "no uri specified for connection",
                          "integration API");
}

base::Result<IntegrationAPI> ConnectionTestAPI(const IntegrationSection& section) {
  return integrationAPIOf(section, "integration.connection_test_uri", section.connection_test_uri,
                          "no uri specified for connection testing", "test connect integration API");
}

base::Result<IntegrationAPI> UploadAPIFor(const UploadTarget& target) {
  if (!target.api) return UploadAPI(target.section);
  if (target.section.token_file.empty()) return target.api;
  base::Result<std::string> token = integrationToken(target.section);
  if (!token) return UploadAPI(target.section);
  IntegrationAPI api = *target.api;
  api.token = std::move(*token);
  return api;
}

IntegrationEndpoints ResolveIntegrationEndpoints(const IntegrationSection& section) {
  return IntegrationEndpoints{UploadTarget{section, UploadAPI(section)}, ConnectionTestAPI(section)};
}

}  // namespace krel::transport
