#pragma once

#include <string>

namespace krel::provider {

// The SRV records of Active Directory's domain controllers, as domain
// members find them.
std::string DomainControllersRecord(const std::string& domain);  // _ldap._tcp.dc._msdcs.<domain>
// The controllers of one site of the domain.
std::string SiteControllersRecord(const std::string& site, const std::string& domain);

}  // namespace krel::provider
