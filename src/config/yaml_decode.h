#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace krel::config::yaml {

// A value of the wrong kind or out of range; the text names where it is.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Plain (unquoted) scalars resolve to numbers, switches, null and merge
// keys; quoted ones are always text.
bool IsPlain(const YAML::Node& node);

// The node as messages name it: "a list", "a mapping", "null" or the scalar
// in backquotes.
std::string KindName(const YAML::Node& node);

// Typed reading of YAML nodes with strict checks: a number that does not fit
// its type, a quoted text where a number or switch belongs, or a list where a
// text belongs is an error, never a silent default. `path` names the value
// in messages ("ldap.port").
[[noreturn]] void Fail(const YAML::Node& node, std::string_view path, std::string_view problem);

std::string Text(const YAML::Node& node, std::string_view path);
bool Bool(const YAML::Node& node, std::string_view path);
std::int64_t Int(const YAML::Node& node, std::string_view path, std::int64_t min, std::int64_t max);
// An integer of any size, for a setting whose own check names the values it
// allows: one beyond 64 bits reads as the nearer 64-bit bound, which that
// check then refuses like any other value it does not allow.
std::int64_t AnyInt(const YAML::Node& node, std::string_view path);
std::vector<std::string> TextList(const YAML::Node& node, std::string_view path);
std::map<std::string, std::string> TextMap(const YAML::Node& node, std::string_view path);

// The keys of a mapping node (null reads as no keys). Keys the caller does
// not ask for are ignored; a key given twice is an error.
class Mapping {
 public:
  Mapping(const YAML::Node& node, std::string path);
  bool Has(std::string_view key) const;
  // The value of `key`; a null node when absent.
  YAML::Node Get(std::string_view key) const;
  std::string Path(std::string_view key) const;

 private:
  std::string path_;
  std::map<std::string, YAML::Node, std::less<>> entries_;
};

}  // namespace krel::config::yaml
