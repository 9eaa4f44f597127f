#include <string>

#include "config/err_messages.h"
#include "config/general.h"
#include "util/read_file.h"
#include "util/text_trim.h"

namespace krel::config {
namespace {

base::Result<std::string> loadFileContent(const std::string& path) {
  auto content = util::ReadFile(path);
  if (!content) return base::Fail(content.error());
  return std::string(util::TrimSpace(*content));
}

// The token from its file when one is named, else from the file's text. The
// read error names the file, never its content.
base::Result<std::string> getIntegrationToken(const IntegrationSection& s) {
  if (!s.TokenFile.empty()) {
    auto token = loadFileContent(s.TokenFile);
    if (!token) return base::Fail(base::Errorf("loading an integration token from a file:{}", token.error()));
    return *token;
  }
  if (!s.Token.empty()) return std::string(util::TrimSpace(s.Token));
  return base::Fail(base::Error::New("integration token not specified"));
}

base::Result<IntegrationAPI> resolve(const IntegrationSection& s, const std::string& uri,
                                     const char* no_uri_problem, const char* error_format) {
  IntegrationAPI api;
  api.URI = std::string(util::TrimSpace(uri));
  api.ProxyURL = s.ProxyURL;
  ErrMessages problems;
  if (api.URI.empty()) problems.add(no_uri_problem);
  if (auto token = getIntegrationToken(s)) {
    api.Token = std::move(*token);
  } else {
    problems.add(token.error().Message());
  }
  if (problems.has()) return base::Fail(base::Error::New(fmt::format(fmt::runtime(error_format), problems.str())));
  return api;
}

}  // namespace

base::Result<IntegrationAPI> General::GetIntegrationAPI() const {
  return resolve(Integration, Integration.URI, "no uri specified for connection",
                 "problems in integration API configuration: [{}]");
}

base::Result<IntegrationAPI> General::GetTestConnIntegrationAPI() const {
  return resolve(Integration, Integration.ConnectionTestURI, "no uri specified for connection testing",
                 "problems in test connect integration API configuration: [{}]");
}

}  // namespace krel::config
