#include "transport/url_text.h"

#include <cctype>
#include <memory>

#include <curl/curl.h>

namespace krel::transport {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

base::Result<UrlPtr> Parse(const std::string& url, unsigned int flags) {
  UrlPtr u(curl_url());
  if (!u) return base::Fail(base::Error::New("out of memory"));
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), flags);
  if (rc != CURLUE_OK) return base::Fail(base::Error::New(curl_url_strerror(rc)));
  return u;
}

std::string Part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  // A part the URL does not have gives an empty string, which is how RedactedURL tells that there
  // is no password.
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  // Copied first, because the text belongs to libcurl and has to go back through curl_free.
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

base::Result<std::string> URLScheme(const std::string& url, bool any_scheme) {
  auto u = Parse(url, any_scheme ? CURLU_NON_SUPPORT_SCHEME : 0);
  if (!u) return base::Fail(u.error());
  std::string scheme = Part(u->get(), CURLUPART_SCHEME);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

std::string RedactedURL(const std::string& url) {
  auto u = Parse(url, CURLU_NON_SUPPORT_SCHEME);
  if (!u || Part(u->get(), CURLUPART_PASSWORD).empty()) return url;
  // Replacing the part in the handle leaves the rest alone: user:secret@host is rebuilt as
  // user:***@host.
  curl_url_set(u->get(), CURLUPART_PASSWORD, "***", 0);
  std::string out = Part(u->get(), CURLUPART_URL);
  return out.empty() ? url : out;
}

}  // namespace krel::transport
