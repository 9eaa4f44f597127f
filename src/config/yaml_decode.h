#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "config/keys.h"
#include "config/unknown_keys.h"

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
// One text, as a list of one, or a list of texts.
std::vector<std::string> TextOrTextList(const YAML::Node& node, std::string_view path);
std::map<std::string, std::string> TextMap(const YAML::Node& node, std::string_view path);

// The keys of a mapping node (null reads as no keys), read through the list
// of keys its section accepts (config/keys.h). Asking for a key the list does
// not name is a fault of the decoder, which throws std::logic_error; a key of
// the file that the list does not name is offered to `unknown`, when given.
// A key given twice is an error.
class Mapping {
 public:
  Mapping(const YAML::Node& node, std::string path, keys::KeyList keys, UnknownKeys* unknown = nullptr);
  bool Has(std::string_view key) const;
  // The value of `key`; a null node when absent.
  YAML::Node Value(std::string_view key) const;
  std::string Path(std::string_view key) const;
  // The section under `key`, whose keys `keys` lists; unknown keys in it go
  // where this mapping's go.
  Mapping Section(std::string_view key, keys::KeyList keys) const;
  // The sections listed under `key` (none when absent), each with the keys
  // `keys` lists; anything but a list of them is an error.
  std::vector<Mapping> Sections(std::string_view key, keys::KeyList keys) const;

 private:
  void Accepts(std::string_view key) const;

  std::string path_;
  keys::KeyList keys_;
  UnknownKeys* unknown_;
  std::map<std::string, YAML::Node, std::less<>> entries_;
};

}  // namespace krel::config::yaml
