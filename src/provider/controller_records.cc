/*
 * Builds the DNS names of the SRV records that list a domain's controllers; "example.com." and
 * "example.com" both give _ldap._tcp.dc._msdcs.example.com.
 */
#include "provider/controller_records.h"

#include <fmt/format.h>

#include "net/srv_lookup.h"

namespace krel::provider {

std::string DomainControllersRecord(const std::string& domain) {
  return "_ldap._tcp.dc._msdcs." + net::WithoutTrailingDot(domain);
}

std::string SiteControllersRecord(const std::string& site, const std::string& domain) {
  return fmt::format("_ldap._tcp.{}._sites.dc._msdcs.{}", site, net::WithoutTrailingDot(domain));
}

}  // namespace krel::provider
