/*
 * Checks the settings that name domain controllers and DNS servers and copies them into
 * LDAPCredentials. ResolveControllerKeys is the entry point and gathers every problem into one
 * error. ParseHostPort and ParseDNSServer share SplitHostPort, which separates host from port and
 * leaves a plain host unjudged; the callers then decide what a host may be.
 */
#include "config/ldap_hosts.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "config/err_messages.h"
#include "util/host_name.h"

namespace krel::config {
namespace {

constexpr std::size_t kMaxDNSLabel = 63;
// Counted without the trailing dot, which IsDNSName removes first.
constexpr std::size_t kMaxDNSName = 253;

// inet_pton needs a terminated string, hence the copy. It takes only the full four-part form, so
// "10.1" is refused.
bool IsIPv4(std::string_view text) {
  in_addr a{};
  return ::inet_pton(AF_INET, std::string(text).c_str(), &a) == 1;
}

bool IsLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxDNSLabel) return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// from_chars takes no sign or leading blank for an unsigned, and the end test refuses a tail as in
// "389x". Zero is refused because a port of 0 means "not given" elsewhere here.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Splits "[v6]:port", "[v6]", "host:port" and "host" (a bare IPv6 address
// has no port); the host comes back without brackets.
std::optional<HostPort> SplitHostPort(std::string_view text, std::string& problem) {
  HostPort out;
  std::optional<std::string_view> port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    // For "[::1]:389" the bracket closes at index 4, so the host is the 3 characters "::1" and the
    // rest is ":389".
    if (close == std::string_view::npos || !util::IsIPv6Address(text.substr(1, close - 1))) {
      problem = "an address in brackets must be an IPv6 address, such as [::1]:389";
      return std::nullopt;
    }
    out.host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) {
      problem = "expected HOST, HOST:PORT or [IPv6]:PORT";
      return std::nullopt;
    }
    // "[::1]:" yields an empty port, which ParsePort refuses, rather than no port.
    if (!rest.empty()) port = rest.substr(1);
  } else if (std::count(text.begin(), text.end(), ':') > 1) {
    // With two or more colons the whole text must be an address: "fd00::1:389" is read as one, 389
    // being its last group and not a port.
    if (!util::IsIPv6Address(text)) {
      problem = "an IPv6 address with a port is written [ADDRESS]:PORT";
      return std::nullopt;
    }
    out.host = text;
  } else {
    // The host may come out empty, as from ":389"; both callers turn that down.
    const std::size_t colon = text.find(':');
    out.host = text.substr(0, colon);
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
  }
  if (port) {
    auto number = ParsePort(*port);
    if (!number) {
      problem = "PORT must be a number from 1 to 65535";
      return std::nullopt;
    }
    out.port = *number;
  }
  return out;
}

// The DNS server: an IP address, since its name could only be found by
// asking DNS; port 53 unless given.
std::optional<HostPort> ParseDNSServer(std::string_view text, std::string& problem) {
  auto server = SplitHostPort(text, problem);
  if (!server) return std::nullopt;
  if (!IsIPv4(server->host) && !util::IsIPv6Address(server->host)) {
    problem = "expected an IP address with an optional port, such as 10.0.0.53 or [fd00::53]:53";
    return std::nullopt;
  }
  // Zero can only mean that no port was written, since ParsePort refuses a written 0.
  if (server->port == 0) server->port = kDNSPort;
  return server;
}

// A bad entry does not stop the loop, so good ones are appended in order even when an error is
// reported. Indexes in messages count from 0.
void CheckHosts(const std::vector<std::string>& hosts, ErrMessages& errs, LDAPCredentials& out) {
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    std::string problem;
    auto host = ParseHostPort(hosts[i], problem);
    if (host) {
      out.hosts.push_back(std::move(*host));
    } else {
      errs.Add(fmt::format("ldap.hosts[{}] `{}`: {}", i, hosts[i], problem));
    }
  }
}

// One server is named as the key ("ldap.dns_server `10.0.0.53`: ..."), an
// entry of a list by its place in it.
void CheckDNSServers(const std::vector<std::string>& servers, ErrMessages& errs, LDAPCredentials& out) {
  for (std::size_t i = 0; i < servers.size(); ++i) {
    // A lone empty text is no server at all, as before lists.
    if (servers.size() == 1 && servers[0].empty()) return;
    // Preset for an empty entry, which skips the parser: in a list of two, an empty second one is
    // reported as "ldap.dns_server[1]" with the problem "empty".
    std::string problem = "empty";
    auto server = servers[i].empty() ? std::nullopt : ParseDNSServer(servers[i], problem);
    if (server) {
      out.dns_servers.push_back(std::move(*server));
      continue;
    }
    const std::string key = servers.size() == 1 ? "ldap.dns_server" : fmt::format("ldap.dns_server[{}]", i);
    errs.Add(fmt::format("{} `{}`: {}", key, servers[i], problem));
  }
}

}  // namespace

bool IsDNSName(std::string_view text) {
  if (text.ends_with('.')) text.remove_suffix(1);
  if (text.empty() || text.size() > kMaxDNSName) return false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    if (!IsLabel(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::optional<HostPort> ParseHostPort(std::string_view text, std::string& problem) {
  if (text.empty()) {
    problem = "empty";
    return std::nullopt;
  }
  auto out = SplitHostPort(text, problem);
  // IPv6 needs its own test because a colon is not allowed in a label.
  if (out && !util::IsIPv6Address(out->host) && !IsDNSName(out->host)) {
    problem = "HOST must be a DNS name or an IP address";
    return std::nullopt;
  }
  return out;
}

// `out` is filled even when a check fails, so a caller must not use it if an error comes back.
// Hosts and srv_domain are both copied; no precedence between them is applied here.
base::Error ResolveControllerKeys(const LDAPSection& ldap, LDAPCredentials& out) {
  ErrMessages errs;
  CheckHosts(ldap.hosts, errs, out);
  if (!ldap.srv_domain.empty() && !IsDNSName(ldap.srv_domain)) {
    errs.Add(fmt::format("ldap.srv_domain `{}` is not a DNS domain name", ldap.srv_domain));
  }
  out.srv_domain = ldap.srv_domain;
  if (!ldap.site.empty() && !IsLabel(ldap.site)) {
    errs.Add(fmt::format("ldap.site `{}` must be one DNS label: letters, digits, '-' and '_'", ldap.site));
  }
  // Separate from the label check, so a malformed site without a domain gives two messages.
  if (!ldap.site.empty() && ldap.srv_domain.empty()) errs.Add("ldap.site needs ldap.srv_domain");
  out.site = ldap.site;
  CheckDNSServers(ldap.dns_servers, errs, out);
  return errs.AsError();
}

}  // namespace krel::config
