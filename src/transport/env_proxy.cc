/*
 * Picks the proxy and the no-proxy list for one request from the environment, which is read afresh
 * at each call.
 */
#include "transport/env_proxy.h"

#include <cstdlib>

namespace krel::transport {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The first of the names that is set to something.
std::string FirstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // Set but empty counts as unset, so an empty HTTPS_PROXY falls through to https_proxy.
    if (std::string v = Env(name); !v.empty()) return v;
  }
  return {};
}

}  // namespace

EnvProxy ProxyFromEnvironment(std::string_view scheme) {
  EnvProxy out;
  if (scheme == "https") {
    out.proxy = FirstSet({"HTTPS_PROXY", "https_proxy"});
  } else if (scheme == "http") {
    const bool cgi = !Env("REQUEST_METHOD").empty();
    out.proxy = cgi ? FirstSet({"http_proxy"}) : FirstSet({"HTTP_PROXY", "http_proxy"});
  }
  // Filled in for every scheme, even when no proxy was found.
  out.no_proxy = FirstSet({"NO_PROXY", "no_proxy"});
  return out;
}

}  // namespace krel::transport
