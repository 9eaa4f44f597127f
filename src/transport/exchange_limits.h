#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/context.h"

namespace krel::transport {

// Every exchange with the integration API ends by itself: when the reply has
// come, when the connection fails, when its context ends, or when one of the
// limits below is passed, whatever the peer does.
//
// Setting up the connection: TCP, a proxy's CONNECT and the TLS handshake
// together. A healthy server needs a fraction of this.
inline constexpr std::chrono::seconds kConnectTimeout{30};
// Keep-alive probes start after this much silence on an open connection, so a
// server that takes its time to answer is still asked whether it exists ...
inline constexpr std::chrono::seconds kKeepAliveIdle{30};
// ... repeated at this interval ...
inline constexpr std::chrono::seconds kKeepAliveInterval{15};
// ... and a connection whose probes (or data) stay unacknowledged this long is
// closed. A vanished host or a cut line ends the request after about 90 s of
// silence instead of the kernel's default of many minutes.
inline constexpr std::chrono::seconds kUnacknowledgedTimeout{90};
inline constexpr int kKeepAliveProbes = 4;
// The whole exchange, from the first connection attempt to the last byte of
// the reply. A package is at most a few MiB, so even a slow line is done far
// sooner; what this ends is a live server that takes the request and never
// finishes answering, which keep-alive probes cannot tell from a busy one.
inline constexpr std::chrono::seconds kExchangeTimeLimit{600};
// A transfer that moves fewer bytes than this per second, in both directions
// together, over a stretch of kLowSpeedTime ends. A slow line still moves a
// package at many times this rate; a peer that has stopped sending or reading,
// or trickles a byte now and then, does not.
inline constexpr std::uint64_t kLowSpeedBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kLowSpeedTime{60};
// How much of a reply body is read. The API answers with a small JSON object
// such as {"status": ...}; a reply longer than this is not one of its answers,
// and reading on would only fill memory.
inline constexpr std::size_t kMaxReplyBodyBytes = std::size_t{4} << 20;

// The limits one request is held to; the defaults are the constants above,
// and tests shorten them.
struct Limits {
  std::chrono::milliseconds exchange = kExchangeTimeLimit;
  std::uint64_t low_speed_bytes_per_second = kLowSpeedBytesPerSecond;
  std::chrono::milliseconds low_speed_time = kLowSpeedTime;
  std::size_t max_reply_body_bytes = kMaxReplyBodyBytes;
};

// The text of the error that ends a reply whose body outgrew
// `max_reply_body_bytes`.
std::string ReplyTooLargeText(const Limits& limits);

// Holds one exchange to the time limits of `limits`.
class ExchangeClock {
 public:
  ExchangeClock(const Limits& limits, base::Clock::time_point start);

  // The error text of the first time limit passed by `now`, given all the
  // bytes sent and received so far; nothing while the exchange may go on.
  std::optional<std::string> Check(base::Clock::time_point now, std::uint64_t bytes_moved);
  // How long until Check may find a limit passed: the exchange limit, or the
  // end of the low-speed stretch (zero once one is due). A wait for the
  // transfer that ends by then misses no limit.
  base::Clock::duration Remaining(base::Clock::time_point now) const;

 private:
  Limits limits_;
  base::Clock::time_point deadline_;
  // The stretch over which the low-speed limit is measured now.
  base::Clock::time_point stretch_start_;
  std::uint64_t stretch_start_bytes_ = 0;
};

}  // namespace krel::transport
