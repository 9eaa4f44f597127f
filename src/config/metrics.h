#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace krel::config::yaml {
class Mapping;
}

namespace krel::config {

// The metrics section as written; a key left out stays empty or unset.
struct MetricsSection {
  std::string listen;    // "HOST:PORT", HOST an IPv4 address or an IPv6 one in brackets
  std::string textfile;  // written after every run
  std::optional<bool> allow_remote;
};

// Where the service serves /metrics: an IP address, never a host name, so
// that what the check calls loopback is what the listener binds.
struct MetricsListen {
  std::string host;  // "127.0.0.1" or "::1", without brackets
  std::uint16_t port = 0;
  bool ipv6 = false;

  // As the listener takes it: "127.0.0.1:9464" or "[::1]:9464".
  std::string Address() const;
};

// Resolved and checked metrics settings; at least one of the two is set.
struct Metrics {
  std::optional<MetricsListen> listen;
  std::string textfile;  // empty: no text file
};

// Reads the section's keys; a value of the wrong kind is a decoding error
// naming its line. Addresses and paths are checked when the section is
// resolved.
MetricsSection DecodeMetrics(const yaml::Mapping& section);

// "HOST:PORT" with HOST an IPv4 address or a bracketed IPv6 address; the
// error says what is wrong with it.
std::optional<MetricsListen> ParseMetricsListen(const std::string& text, std::string& problem);

// True for 127.0.0.0/8 and ::1.
bool IsLoopback(const MetricsListen& listen);

}  // namespace krel::config
