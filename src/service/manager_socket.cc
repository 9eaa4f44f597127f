/*
 * Sends messages to a Unix datagram socket and reads the watchdog settings from the environment.
 * The constructor builds the address once and leaves address_size_ at 0 for an unusable name,
 * which Send checks first. Send opens a socket for each message, so no descriptor is held between
 * calls.
 */
#include "service/manager_socket.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "util/unique_fd.h"

namespace krel::service {
namespace {

// The whole of `text` as a decimal number.
template <typename Number>
std::optional<Number> DecimalValue(std::string_view text) {
  Number value{};
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, value);
  // Trailing text, as in "5s", leaves stop short of the end, and a number too large for the type
  // sets ec.
  if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

ManagerSocket::ManagerSocket(std::string_view name) {
  address_.sun_family = AF_UNIX;
  const bool abstract = name.starts_with('@');
  if (name.size() < 2 || (!abstract && !name.starts_with('/'))) return;
  // A path needs room for its terminating NUL; an abstract name is counted
  // by the address size and needs none.
  if (name.size() > sizeof address_.sun_path - (abstract ? 0 : 1)) return;
  std::memcpy(address_.sun_path, name.data(), name.size());
  if (abstract) address_.sun_path[0] = '\0';
  // The size must be exact, since a trailing NUL would become part of an abstract name. "/run/n"
  // counts 6 bytes plus its NUL, "@abc" just 4.
  address_size_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
}

int ManagerSocket::Send(std::string_view message) const {
  if (address_size_ == 0) return EINVAL;
  const util::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return errno;
  ssize_t sent = 0;
  do {
    sent = ::sendto(fd.Raw(), message.data(), message.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address_), address_size_);
  } while (sent < 0 && errno == EINTR);
  // errno is read before the destructor of fd closes the socket and could change it.
  return sent < 0 ? errno : 0;
}

std::optional<std::chrono::microseconds> OwnWatchdogInterval() {
  const char* usec_text = std::getenv("WATCHDOG_USEC");
  if (usec_text == nullptr) return std::nullopt;
  const std::optional<std::uint64_t> usec = DecimalValue<std::uint64_t>(usec_text);
  // Zero and "infinity" (the largest value) are no interval.
  if (!usec || *usec == 0 || *usec == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  // Without WATCHDOG_PID the interval is taken as meant for this process.
  if (const char* pid_text = std::getenv("WATCHDOG_PID")) {
    const std::optional<pid_t> pid = DecimalValue<pid_t>(pid_text);
    if (!pid || *pid <= 0 || *pid != ::getpid()) return std::nullopt;
  }
  // Checked before the cast, as the signed count of microseconds holds less than the unsigned
  // value parsed.
  if (*usec > static_cast<std::uint64_t>(std::chrono::microseconds::max().count())) return std::nullopt;
  return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(*usec));
}

}  // namespace krel::service
