#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/host_port.h"
#include "util/rsa_public_key.h"

namespace krel::config {

// A server as the configuration names it (the network code's own type).
using HostPort = net::HostPort;

// How the connection authenticates.
enum class BindMethod {
  kSimple,  // user_dn and password, an unauthenticated bind, or none
  kGSSAPI,  // SASL GSSAPI with a Kerberos ticket obtained from a keytab
};

// Entries a page of a search asks for, unless ldap.page_size says otherwise.
inline constexpr int kDefaultLDAPPageSize = 100;
// How long a whole read of the directory may take (connecting, every page of
// every search), unless ldap.read_time_limit says otherwise.
inline constexpr std::chrono::seconds kDefaultLDAPReadTimeLimit{30 * 60};

// Resolved connection settings of the directory server.
struct LDAPCredentials {
  std::string host;  // ldap.url of the file; an IPv6 address without brackets
  std::uint16_t port = 0;
  bool ldaps = false;
  bool switch_to_tls = false;
  bool switch_to_tls_skip_verify = false;
  bool unauthenticated_bind = false;
  std::string user_dn;
  std::string password;  // a secret: never logged, never part of an error text
  std::string base_dn;
  // A file of the CAs trusted for the directory's certificate, checked to
  // hold certificates; empty: the system's trusted roots.
  std::string ca_file;
  // The domain controllers to try, in order, when there are several; empty:
  // the one of url and port.
  std::vector<HostPort> hosts;
  // Find the controllers in the DNS records of this domain instead; wins over
  // hosts. Empty: no discovery.
  std::string srv_domain;
  std::string site;  // the site's own controllers first; empty: none
  // The DNS servers to ask for the records and the controllers' addresses,
  // in order until one answers; none: the system resolver.
  std::vector<HostPort> dns_servers;
  BindMethod bind = BindMethod::kSimple;
  // With kGSSAPI: the keytab file, checked as a secret file, and the
  // principal whose key it holds.
  std::string keytab;
  std::string principal;
  int page_size = kDefaultLDAPPageSize;  // 1..kMaxLDAPPageSize (ldap_read_keys.h)
  std::chrono::milliseconds read_time_limit = kDefaultLDAPReadTimeLimit;
};

// Resolved settings of one integration API address (uploads or the
// connection test).
struct IntegrationAPI {
  std::string uri;
  std::string token;  // a secret: never logged, never part of an error text
  std::string proxy_url;
  // The PEM text of the CAs trusted for the API's certificate; empty: the
  // system's trusted roots.
  std::string trusted_ca_pem;
};

// The Krel RSA public key.
struct KrelCrypto {
  util::RSAPublicKey pub_key;
};

// The launch schedules, trimmed, in the order of the file.
struct Automation {
  std::vector<std::string> schedules;
};

}  // namespace krel::config
