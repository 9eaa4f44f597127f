/*
 * Builds child loggers and turns a message into one finished line for WriteLine. Save drops a line
 * below the current level, lets FormatLine lay it out and adds the line feed. Nothing here locks,
 * since WriteLine serialises the lines.
 */
#include "logger/parameterized.h"

#include <chrono>

#include "util/text_trim.h"
#include "util/time_format.h"

namespace krel::logger {

Parameterized Parameterized::Named(std::string_view step) const {
  std::string_view trimmed = util::TrimSpace(step);
  Parameterized child;
  // "sync" with " read " gives "sync.read".
  child.name_ = name_.empty() ? std::string(trimmed) : name_ + "." + std::string(trimmed);
  child.params_.reserve(params_.size());
  for (const Param& p : params_) child.params_.push_back(Param{p.key, p.value});
  return child;
}

void Parameterized::addParam(std::string_view key, std::string value) {
  params_.push_back(Param{std::string(key), std::move(value)});
}

// With name "sync" and parameters a=1 and b=2 the text after the time is "sync: [a:1,b:2]
// message".
std::string Parameterized::FormatLine(Level level, std::string_view name,
                                      std::string_view message) const {
  std::string line(Label(level));
  line += ' ';
  if (!HideTime()) {
    line += '[';
    line += util::FormatRFC3339(std::chrono::system_clock::now());
    line += "] ";
  }
  if (!name.empty()) {
    line += name;
    line += ": ";
  }
  if (!params_.empty()) {
    line += '[';
    std::string_view sep;
    for (const Param& p : params_) {
      line += sep;
      line += p.key;
      line += ':';
      line += p.value;
      sep = ",";
    }
    line += "] ";
  }
  line += message;
  return line;
}

void Parameterized::Save(Level level, std::string_view name, std::string_view message) const {
  if (!Enabled(level)) return;
  std::string line = FormatLine(level, name, message);
  // A message that brings its own line feed gets no second one.
  if (line.empty() || line.back() != '\n') line += '\n';
  WriteLine(level, line);
}

}  // namespace krel::logger
