#pragma once

#include <map>
#include <string>
#include <vector>

namespace krel::entity {

// Attribute name to the value a skip or status rule compares it with.
using AttrRules = std::map<std::string, std::string>;

// How directory attributes become the fields of a user. Every attribute name
// and every rule key and value is trimmed and lower-cased.
struct AttributeMapping {
  std::string UserID;      // may be empty
  std::string Email;       // never empty
  std::string NamePolicy;  // "one_of", "union" or empty
  std::vector<std::string> NameAttrs;
  std::string PositionPolicy;  // "one_of", "union" or empty
  std::vector<std::string> PositionAttrs;
  AttrRules SkipIfAttrEqual;
  AttrRules SkipIfAttrNotEqual;
  AttrRules SetUserStatusBlockedIfAttrEqual;
  AttrRules SetUserStatusBlockedIfAttrNotEqual;
  AttrRules SetUserStatusDeletedIfAttrEqual;
  AttrRules SetUserStatusDeletedIfAttrNotEqual;
  AttrRules SetUserStatusActiveIfAttrEqual;
  AttrRules SetUserStatusActiveIfAttrNotEqual;
};

}  // namespace krel::entity
