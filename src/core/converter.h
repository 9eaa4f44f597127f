#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "entity/attribute_mapping.h"
#include "entity/ldap_user.h"
#include "entity/user_status.h"
#include "provider/entry.h"

namespace krel::core {

// Attribute name (normalised) to the attribute's values (trimmed, blanks
// dropped, case kept).
using EntryAttrMap = std::map<std::string, std::vector<std::string>>;

// Turns the entries of one search definition into users by its attribute
// mapping and writes users as record lines. Read-only once made.
class Converter {
 public:
  Converter(entity::AttributeMapping attr, entity::UserStatus user_status, std::vector<std::string> domains);

  // One user per entry, in order; the error is always none.
  base::Result<std::vector<entity::LDAPUser>> ConvEntriesToLDAPUsers(const std::vector<provider::Entry>& entries) const;
  entity::LDAPUser convert(const provider::Entry& entry) const;

  // The user's record line: id;email;name;position;status and a line feed.
  // In name and position ";" becomes "," and a line break a space. An id or
  // e-mail holding ";" or a line break cannot be written without changing
  // the line's fields: that user is refused with an error naming the DN.
  base::Result<std::string> ToBytes(const entity::LDAPUser& user) const;

  // Whether the user's e-mail domain is one of the definition's domains.
  bool AllowDomain(const entity::LDAPUser& user) const;

 private:
  entity::AttributeMapping attr_;
  entity::UserStatus userStatus_;
  std::set<std::string> domains_;
  std::set<std::string, std::less<>> namesRead_;  // declared after attr_, which it is built from
};

// With `wanted`, attributes whose normalised name it lacks are left out.
EntryAttrMap convToEntryAttrMap(const std::vector<provider::Attribute>& attributes,
                                const std::set<std::string, std::less<>>* wanted = nullptr);

}  // namespace krel::core
