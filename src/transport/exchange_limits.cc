#include "transport/exchange_limits.h"

#include <algorithm>

#include <fmt/format.h>

namespace krel::transport {
namespace {

// "600 s", or "1500 ms" for what is not a whole number of seconds.
std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

}  // namespace

std::string ReplyTooLargeText(const Limits& limits) {
  return fmt::format("http: reply body larger than the limit of {} bytes", limits.max_reply_body_bytes);
}

ExchangeClock::ExchangeClock(const Limits& limits, base::Clock::time_point start)
    : limits_(limits), deadline_(start + limits.exchange), stretch_start_(start) {}

std::optional<std::string> ExchangeClock::Check(base::Clock::time_point now, std::uint64_t bytes_moved) {
  if (now >= deadline_) return fmt::format("http: no complete reply within {}", DurationText(limits_.exchange));
  const base::Clock::duration stretch = now - stretch_start_;
  if (stretch < limits_.low_speed_time) return std::nullopt;
  // Measured over the whole stretch, which may be a little longer than the
  // limit, so that how often this is called does not change the outcome.
  const double seconds = std::chrono::duration<double>(stretch).count();
  const double needed = static_cast<double>(limits_.low_speed_bytes_per_second) * seconds;
  if (static_cast<double>(bytes_moved - stretch_start_bytes_) < needed) {
    return fmt::format("http: less than {} bytes/s sent or received for {}", limits_.low_speed_bytes_per_second,
                       DurationText(limits_.low_speed_time));
  }
  stretch_start_ = now;
  stretch_start_bytes_ = bytes_moved;
  return std::nullopt;
}

base::Clock::duration ExchangeClock::Remaining(base::Clock::time_point now) const {
  const base::Clock::time_point next = std::min(deadline_, stretch_start_ + limits_.low_speed_time);
  return now >= next ? base::Clock::duration::zero() : next - now;
}

}  // namespace krel::transport
