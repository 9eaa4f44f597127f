#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "logger/settings.h"

namespace krel::logger {

// The text a parameter value is logged as: texts as they are, booleans as
// true/false, numbers in decimal, errors by their message, records through
// their fmt formatter (which, for our records, names the fields).
template <typename T>
std::string ValueText(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else {
    return fmt::format("{}", value);
  }
}

// A logger value: a dotted name and ordered parameters. Cheap to copy and
// never changed once handed out, so tasks share it freely.
class Parameterized {
 public:
  struct Param {
    std::string key;
    std::string value;
  };

  Parameterized() = default;
  explicit Parameterized(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  const std::vector<Param>& Params() const { return params_; }

  // A child logger for a step: "name.step" (the step trimmed); "step" alone
  // when this logger has no name.
  Parameterized Named(std::string_view step) const;

  // A copy with one more parameter.
  template <typename T>
  Parameterized With(std::string_view key, const T& value) const {
    Parameterized copy = *this;
    copy.addParam(key, ValueText(value));
    return copy;
  }

  // A ready text is written as it is; with arguments the first one is a
  // format string.
  void Debug(std::string_view text) const { Save(kDebug, name_, text); }
  void Info(std::string_view text) const { Save(kInfo, name_, text); }
  void Error(std::string_view text) const { Save(kError, name_, text); }
  // Debug line under "<name>.NESTED": how an error already logged at error
  // level below is traced through each caller.
  void Nested(std::string_view text) const { Save(kDebug, NestedName(), text); }

  template <typename... Args>
    requires(sizeof...(Args) > 0)
  void Debug(fmt::format_string<Args...> format, Args&&... args) const {
    if (Enabled(kDebug)) Save(kDebug, name_, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
    requires(sizeof...(Args) > 0)
  void Info(fmt::format_string<Args...> format, Args&&... args) const {
    if (Enabled(kInfo)) Save(kInfo, name_, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
    requires(sizeof...(Args) > 0)
  void Error(fmt::format_string<Args...> format, Args&&... args) const {
    if (Enabled(kError)) Save(kError, name_, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
    requires(sizeof...(Args) > 0)
  void Nested(fmt::format_string<Args...> format, Args&&... args) const {
    if (Enabled(kDebug)) Save(kDebug, NestedName(), fmt::format(format, std::forward<Args>(args)...));
  }

  // The whole line as it would be written now, without the line feed.
  std::string FormatLine(Level level, std::string_view name, std::string_view message) const;

 private:
  void addParam(std::string_view key, std::string value);
  static bool Enabled(Level level) { return level >= GetLevel(); }
  std::string NestedName() const { return name_.empty() ? "NESTED" : name_ + ".NESTED"; }
  void Save(Level level, std::string_view name, std::string_view message) const;

  std::string name_;
  std::vector<Param> params_;
};

}  // namespace krel::logger
