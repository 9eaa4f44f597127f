#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace krel::base {

// An error is a message. A default-constructed Error means "no error", so a
// function with nothing else to return gives back an Error and callers test it
// with `if (err)`.
//
// Copies of one error share one identity: process-wide error values are made
// once and compared with `Is`, never by their text. An error made by `Wrap`
// keeps its cause, so `Is` also finds a wrapped value.
class [[nodiscard]] Error {
 public:
  Error() = default;

  static Error New(std::string message);
  // A new error whose text is `message` and whose cause is `cause`.
  static Error Wrap(std::string message, Error cause);
  // `err` as it is (its message, and Is still finds what it wraps), telling
  // an operator more of what happened: the HTTP reply, the package, the
  // limit that ended a run. Logs and records that quote the message stay as
  // they are; the line that closes a failed command or run says this.
  static Error Explained(Error err, std::string explanation);

  // What an operator is told of the error: the explanation of the latest
  // Explained, else the message.
  const std::string& Explanation() const;

  explicit operator bool() const { return state_ != nullptr; }
  const std::string& Message() const;

  // True when this error, or any error it wraps, is the very value `target`.
  bool Is(const Error& target) const;

  // Identity, as with process-wide error values.
  friend bool operator==(const Error& a, const Error& b) { return a.state_ == b.state_; }

 private:
  struct State {
    std::string message;
    std::shared_ptr<const State> cause;
    std::string explanation;  // empty: the message says it all
  };
  explicit Error(std::shared_ptr<const State> state) : state_(std::move(state)) {}

  std::shared_ptr<const State> state_;
};

template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error::New(fmt::format(format, std::forward<Args>(args)...));
}

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace krel::base

template <>
struct fmt::formatter<krel::base::Error> : fmt::formatter<std::string_view> {
  auto format(const krel::base::Error& err, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(err.Message(), ctx);
  }
};
