#pragma once

#include <string>

#include "base/error.h"

namespace krel::transport {

// The scheme of `url`, lower-cased, after libcurl's parser accepted the whole
// URL; the parser's reason otherwise. Without `any_scheme` only schemes that
// libcurl itself speaks are accepted.
base::Result<std::string> URLScheme(const std::string& url, bool any_scheme);

// `url` as error texts show it: a password in it is replaced by "***".
std::string RedactedURL(const std::string& url);

}  // namespace krel::transport
