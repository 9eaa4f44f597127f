/*
 * Resolves the integration API's address, proxy and token, for uploads and for the connection
 * test. Both public getters use one helper and differ only in the address they pass and the
 * wording of errors. The token is fetched anew on each call.
 */
#include <fmt/format.h>

#include "config/err_messages.h"
#include "config/file_content.h"
#include "config/general.h"
#include "util/text_trim.h"

namespace krel::config {
namespace {

// Both addresses share the token and the proxy, so the connection test goes
// the same way the uploads do.
base::Result<IntegrationAPI> resolveIntegrationAPI(const General& g, const std::string& uri,
                                                   std::string_view missing_uri,
                                                   std::string_view problems_in) {
  IntegrationAPI out;
  // Trimmed before the emptiness test, so an address of blanks alone counts as missing.
  out.URI = std::string(util::TrimSpace(uri));
  out.ProxyURL = g.Integration.ProxyURL;

  ErrMessages errs;
  if (out.URI.empty()) errs.add(std::string(missing_uri));
  // Looked up even when the address is missing, so one error can name both problems.
  if (base::Result<std::string> token = g.getIntegrationToken()) {
    out.Token = std::move(*token);
  } else {
    errs.add(token.error().Message());
  }
  if (errs.has())
    return base::Fail(base::Errorf("problems in {} configuration: [{}]", problems_in, errs.str()));
  return out;
}

}  // namespace

base::Result<std::string> General::getIntegrationToken() const {
  // A named file wins over the inline token, and a failure to load it is final: there is no
  // falling back to the inline one.
  if (!Integration.TokenFile.empty()) {
    base::Result<std::string> token = loadFileContent(Integration.TokenFile);
    if (!token) {
      return base::Fail(base::Error::Wrap(
          fmt::format("loading an integration token from a file:{}", token.error().Message()),
          token.error()));
    }
    return token;
  }
  if (!Integration.Token.empty()) return std::string(util::TrimSpace(Integration.Token));
  return base::Fail(base::Error::New("integration token not specified"));
}

base::Result<IntegrationAPI> General::GetIntegrationAPI() const {
  return resolveIntegrationAPI(*this, Integration.URI, "no uri specified for connection", "integration API");
}

base::Result<IntegrationAPI> General::GetTestConnIntegrationAPI() const {
  return resolveIntegrationAPI(*this, Integration.ConnectionTestURI,
                               "no uri specified for connection testing", "test connect integration API");
}

}  // namespace krel::config
