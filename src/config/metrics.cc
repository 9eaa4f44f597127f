/*
 * Turns the metrics section of the configuration into checked settings in two stages. Decoding
 * takes the YAML values as written and throws at the first value of a wrong kind. Resolving then
 * parses the listen address, applies the loopback rule and checks the text file's path, gathering
 * its problems so that the operator sees those of the address and the path in one error.
 */
#include "config/metrics.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "config/err_messages.h"
#include "config/general.h"
#include "config/yaml_decode.h"

namespace krel::config {

// An IPv6 host holds colons itself, so it needs its brackets back to set the port apart.
std::string MetricsListen::Address() const {
  return ipv6 ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

MetricsSection DecodeMetrics(const yaml::Mapping& m) {
  MetricsSection out;
  out.listen = yaml::Text(m.Value("listen"), m.Path("listen"));
  out.textfile = yaml::Text(m.Value("textfile"), m.Path("textfile"));
  // Has is false for a null value too, so a bare `allow_remote:` stays unset.
  if (m.Has("allow_remote")) out.allow_remote = yaml::Bool(m.Value("allow_remote"), m.Path("allow_remote"));
  return out;
}

std::optional<MetricsListen> ParseMetricsListen(const std::string& text, std::string& problem) {
  // The last colon splits, so "[::1]:9464" gives "[::1]" and "9464". Without brackets, "::1:9464"
  // gives the host "::1", which is then refused as an IPv4 address.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    problem = "expected HOST:PORT";
    return std::nullopt;
  }
  MetricsListen out;
  std::string host = text.substr(0, colon);
  // The size test comes first because ":9464" leaves an empty host, on which front() and back()
  // are undefined.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    out.ipv6 = true;
  }
  unsigned char addr[sizeof(in6_addr)];
  // Only the verdict counts here: the buffer has room for either family and its bytes are dropped.
  if (::inet_pton(out.ipv6 ? AF_INET6 : AF_INET, host.c_str(), addr) != 1) {
    problem = "HOST must be an IPv4 address or an IPv6 address in brackets, such as 127.0.0.1 or [::1]";
    return std::nullopt;
  }
  out.host = std::move(host);
  const std::string port = text.substr(colon + 1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character that is no digit, so "9464x" is caught by the end
  // test. The range is checked before the cast to 16 bits, which would turn 65536 into 0.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
    problem = "PORT must be a number from 1 to 65535";
    return std::nullopt;
  }
  out.port = static_cast<std::uint16_t>(value);
  return out;
}

bool IsLoopback(const MetricsListen& listen) {
  if (listen.ipv6) {
    in6_addr a{};
    return ::inet_pton(AF_INET6, listen.host.c_str(), &a) == 1 && IN6_IS_ADDR_LOOPBACK(&a);
  }
  in_addr a{};
  return ::inet_pton(AF_INET, listen.host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

base::Result<std::optional<config::Metrics>> General::ResolveMetrics() const {
  // No section is a success without a value, unlike a section with problems.
  if (!metrics) return std::optional<config::Metrics>();
  const MetricsSection& s = *metrics;
  ErrMessages errs;
  config::Metrics out;
  if (s.listen.empty() && s.textfile.empty()) errs.Add("metrics needs listen, textfile or both");
  if (!s.listen.empty()) {
    std::string problem;
    out.listen = ParseMetricsListen(s.listen, problem);
    if (!out.listen) {
      errs.Add(fmt::format("metrics.listen `{}`: {}", s.listen, problem));
    } else if (!IsLoopback(*out.listen) && !s.allow_remote.value_or(false)) {
      // Metrics tell how the synchronisation goes and when it runs: other
      // hosts see them only when the operator says so.
      errs.Add(fmt::format("metrics.listen `{}` is not a loopback address; set metrics.allow_remote: true to serve "
                           "other hosts",
                           s.listen));
    }
  }
  out.textfile = s.textfile;
  // As with the safeguard's state file: the service's working directory is
  // not the operator's.
  if (!s.textfile.empty() && !std::filesystem::path(s.textfile).is_absolute()) {
    errs.Add(fmt::format("metrics.textfile must be an absolute path, found `{}`", s.textfile));
  }
  if (errs.Any()) return base::Fail(base::Errorf("problems in metrics configuration: [{}]", errs.Joined()));
  return std::optional<config::Metrics>(std::move(out));
}

}  // namespace krel::config
