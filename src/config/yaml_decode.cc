/*
 * Turns YAML nodes into typed values and reports the first unfit one with its place in the file. A
 * Mapping indexes one section's entries by key; callers take a node from Value and its name from
 * Path, then pass both to readers such as Text, Int or TextList. Problems in the data go through
 * Fail, which throws DecodeError, so a reader that returns has a usable result. The readers here
 * take an absent or null node as an empty or zero value, so a caller that must tell the two apart
 * asks Mapping::Has first.
 */
#include "config/yaml_decode.h"

#include <algorithm>
#include <charconv>
#include <set>

#include <fmt/format.h>

namespace krel::config::yaml {
namespace {

// An integer scalar as YAML 1.1 writes it: one optional sign, then decimal
// digits or 0x, 0o, 0b and their digits.
struct ParsedInteger {
  std::int64_t value;
  bool saturated;  // beyond 64 bits: `value` is the nearer bound
};

// Strips the sign, then the base prefix, then parses an unsigned magnitude and puts the sign back:
// "-0x10" gives base 16, magnitude 16, value -16. Empty text or a lone sign gives nullopt.
std::optional<ParsedInteger> ParseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The length test wants a digit after the prefix: a bare "0x" stays in base 10, where parsing
  // stops at the "x" and the text is refused. A leading zero alone changes nothing, so "010" is
  // 10.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'O')) {
    base = 8;
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    base = 2;
  }
  if (base != 10) text.remove_prefix(2);
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // On overflow from_chars still moves `end` past all the digits, so this test tells a number that
  // is too long, which saturates, from one with trailing text, which is refused.
  if (end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMaxMagnitude = static_cast<std::uint64_t>(INT64_MAX);
  const bool too_long = ec == std::errc::result_out_of_range;
  if (!too_long && ec != std::errc()) return std::nullopt;
  if (negative) {
    if (too_long || magnitude > kMaxMagnitude + 1) return ParsedInteger{INT64_MIN, true};
    // The magnitude 9223372036854775808 has no positive int64 counterpart, so it maps to INT64_MIN
    // directly instead of being cast and negated.
    return ParsedInteger{magnitude == kMaxMagnitude + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude), false};
  }
  if (too_long || magnitude > kMaxMagnitude) return ParsedInteger{INT64_MAX, true};
  return ParsedInteger{static_cast<std::int64_t>(magnitude), false};
}

// The integer of a plain scalar; a decoding error for anything else.
ParsedInteger ReadInteger(const YAML::Node& node, std::string_view path) {
  std::optional<ParsedInteger> value;
  if (node.IsScalar() && IsPlain(node)) value = ParseInteger(node.Scalar());
  if (!value) Fail(node, path, fmt::format("expected an integer, found {}", KindName(node)));
  return *value;
}

}  // namespace

// yaml-cpp tags a plain scalar "?" and a quoted one "!"; a scalar with an explicit tag is not
// plain either.
bool IsPlain(const YAML::Node& node) { return node.Tag() == "?" || node.Tag().empty(); }

std::string KindName(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Map: return "a mapping";
    case YAML::NodeType::Null: return "null";
    default: return fmt::format("`{}`", node.Scalar());
  }
}

void Fail(const YAML::Node& node, std::string_view path, std::string_view problem) {
  const YAML::Mark mark = node.Mark();
  // Nodes built in code rather than parsed have no position. Parsed marks count from zero, hence
  // the + 1 below.
  if (mark.is_null()) throw DecodeError(fmt::format("{}: {}", path, problem));
  throw DecodeError(
      fmt::format("line {}, column {}: {}: {}", mark.line + 1, mark.column + 1, path, problem));
}

std::string Text(const YAML::Node& node, std::string_view path) {
  // `!node` comes first because asking an invalid node for its type makes yaml-cpp throw its own
  // exception.
  if (!node || node.IsNull()) return {};
  if (!node.IsScalar()) Fail(node, path, fmt::format("expected a text, found {}", KindName(node)));
  // The scalar is returned as written: an unquoted 0x10 gives "0x10", not "16".
  return node.Scalar();
}

bool Bool(const YAML::Node& node, std::string_view path) {
  if (!node || node.IsNull()) return false;
  if (node.IsScalar() && IsPlain(node)) {
    static const std::set<std::string, std::less<>> kTrue = {"true", "True", "TRUE", "yes", "Yes",
                                                             "YES",  "on",   "On",   "ON"};
    static const std::set<std::string, std::less<>> kFalse = {"false", "False", "FALSE", "no", "No",
                                                              "NO",    "off",   "Off",   "OFF"};
    if (kTrue.contains(node.Scalar())) return true;
    if (kFalse.contains(node.Scalar())) return false;
  }
  Fail(node, path, fmt::format("expected true or false, found {}", KindName(node)));
}

std::int64_t Int(const YAML::Node& node, std::string_view path, std::int64_t min, std::int64_t max) {
  if (!node || node.IsNull()) return 0;
  ParsedInteger value = ReadInteger(node, path);
  // Saturation is tested apart from the range: with `max` at INT64_MAX, 9223372036854775808 is
  // clamped to that bound and would otherwise pass.
  if (value.saturated || value.value < min || value.value > max) {
    Fail(node, path, fmt::format("{} is out of range [{}, {}]", node.Scalar(), min, max));
  }
  return value.value;
}

std::int64_t AnyInt(const YAML::Node& node, std::string_view path) {
  if (!node || node.IsNull()) return 0;
  return ReadInteger(node, path).value;
}

std::vector<std::string> TextList(const YAML::Node& node, std::string_view path) {
  std::vector<std::string> out;
  if (!node || node.IsNull()) return out;
  if (!node.IsSequence()) Fail(node, path, fmt::format("expected a list, found {}", KindName(node)));
  out.reserve(node.size());
  for (std::size_t i = 0; i < node.size(); ++i) {
    // A null item becomes an empty text and keeps its place in the list.
    out.push_back(Text(node[i], fmt::format("{}[{}]", path, i)));
  }
  return out;
}

std::vector<std::string> TextOrTextList(const YAML::Node& node, std::string_view path) {
  // An empty quoted text gives a list of one empty text, while null falls through to TextList and
  // gives an empty list.
  if (node && node.IsScalar()) return {node.Scalar()};
  if (node && node.IsMap()) Fail(node, path, "expected a text or a list of texts, found a mapping");
  return TextList(node, path);
}

std::map<std::string, std::string> TextMap(const YAML::Node& node, std::string_view path) {
  std::map<std::string, std::string> out;
  if (!node || node.IsNull()) return out;
  if (!node.IsMap()) Fail(node, path, fmt::format("expected a mapping, found {}", KindName(node)));
  for (const auto& item : node) {
    std::string key = Text(item.first, path);
    std::string child = fmt::format("{}.{}", path, key);
    // Keys are compared by their text, so `a` and `"a"` clash. The error points at the second one.
    if (out.contains(key)) Fail(item.first, child, "key is given twice");
    out.emplace(key, Text(item.second, child));
  }
  return out;
}

// `unknown` is kept as a plain pointer and handed on to nested sections, so it must outlive the
// calls to Section and Sections.
Mapping::Mapping(const YAML::Node& node, std::string path, keys::KeyList keys, UnknownKeys* unknown)
    : path_(std::move(path)), keys_(keys), unknown_(unknown) {
  if (!node || node.IsNull()) return;
  if (!node.IsMap()) {
    Fail(node, path_.empty() ? "configuration" : path_,
         fmt::format("expected a mapping, found {}", KindName(node)));
  }
  for (const auto& item : node) {
    if (!item.first.IsScalar()) continue;  // such keys can name no setting
    const std::string& key = item.first.Scalar();
    if (entries_.contains(key)) Fail(item.first, Path(key), "key is given twice");
    entries_.emplace(key, item.second);
    // An unknown key is stored all the same, so its repetition is still caught; Accepts keeps it
    // from being read.
    if (unknown_ && std::find(keys_.begin(), keys_.end(), key) == keys_.end()) unknown_->Offer(item.second, Path(key));
  }
}

// Runs before each lookup, so a key missing from the table is caught even when the file does not
// set it.
void Mapping::Accepts(std::string_view key) const {
  if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) {
    throw std::logic_error(fmt::format("the decoder reads `{}`, which the key table does not list", Path(key)));
  }
}

bool Mapping::Has(std::string_view key) const {
  Accepts(key);
  auto it = entries_.find(key);
  // A key written with no value counts as not given.
  return it != entries_.end() && !it->second.IsNull();
}

YAML::Node Mapping::Value(std::string_view key) const {
  Accepts(key);
  auto it = entries_.find(key);
  return it == entries_.end() ? YAML::Node(YAML::NodeType::Null) : it->second;
}

std::string Mapping::Path(std::string_view key) const {
  return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key);
}

Mapping Mapping::Section(std::string_view key, keys::KeyList keys) const {
  // An absent section becomes a Mapping without entries, so its settings can be read without a
  // check first.
  return Mapping(Value(key), Path(key), keys, unknown_);
}

std::vector<Mapping> Mapping::Sections(std::string_view key, keys::KeyList keys) const {
  const YAML::Node list = Value(key);
  std::vector<Mapping> out;
  if (list.IsNull()) return out;
  if (!list.IsSequence()) Fail(list, Path(key), "expected a list of sections");
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The constructor checks each item: a null one is a section without keys, and a scalar or list
    // fails under its indexed path, such as "servers[1]".
    out.emplace_back(list[i], fmt::format("{}[{}]", Path(key), i), keys, unknown_);
  }
  return out;
}

}  // namespace krel::config::yaml
