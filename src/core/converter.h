#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/attribute_rule_set.h"
#include "entity/attribute_mapping.h"
#include "entity/ldap_user.h"
#include "entity/user_status.h"
#include "provider/entry.h"

namespace krel::core {

// Turns the entries of one search definition into users by its attribute
// mapping and writes users as record lines. Read-only once made.
class Converter {
 public:
  // Expiry rules compare with `run_start`: a time at or before it has passed.
  Converter(entity::AttributeMapping attr, entity::UserStatus user_status, std::vector<std::string> domains,
            std::chrono::system_clock::time_point run_start = std::chrono::system_clock::now());

  // One user per entry, in order.
  std::vector<entity::LDAPUser> ConvertEntries(const std::vector<provider::Entry>& entries) const;
  // A user any of whose read attributes holds a binary value not of its
  // shape, or whose field took a value that is not UTF-8, comes back refused,
  // the reason naming the DN and the attribute but never the value's bytes.
  entity::LDAPUser convert(const provider::Entry& entry) const;

  // What converting an entry needs besides the entry, kept across the
  // entries of a page so that its lists keep their room.
  struct Scratch {
    EntryAttrMap attrs;
    std::string key;
    std::string name;
    std::string position;
  };
  entity::LDAPUser convert(const provider::Entry& entry, Scratch& scratch) const;

  // The user's record line: id;email;name;position;status and a line feed.
  // In name and position ";" becomes "," and every control character (see
  // util::HasControl), line breaks included, a space. An id or e-mail
  // holding ";" or a control character cannot be written without changing
  // it: that user is refused with an error naming the DN. So is a user that
  // convert refused (see LDAPUser::Refusal).
  base::Result<std::string> ToBytes(const entity::LDAPUser& user) const;
  // The same into `line`, whose bytes it replaces: a line kept across the
  // users of a read is written without an allocation once it has the room.
  // Empty after an error.
  base::Error WriteLine(const entity::LDAPUser& user, std::string& line) const;
  // Why `user` must stop the run rather than be left out of it, since
  // leaving it out would have the platform delete the account: a user_id is
  // configured and the user has no value of it, or its id or e-mail holds a
  // control character. Empty when neither is so, and for a user convert
  // refused (ToBytes says why). The text names the field and the attribute,
  // not the DN.
  std::string WhyUnsendable(const entity::LDAPUser& user) const;
  // The status the user's record carries: a status rule's, else the search
  // definition's.
  entity::UserStatus StatusOf(const entity::LDAPUser& user) const;

  // Whether the user's e-mail domain is one of the definition's domains.
  bool AllowDomain(const entity::LDAPUser& user) const;

  const entity::AttributeMapping& Mapping() const { return attr_; }

 private:
  // Why `user`, made from `attrs`, cannot be written; empty when it can.
  std::string whyRefused(const entity::LDAPUser& user, const EntryAttrMap& attrs,
                      const std::set<std::string, std::less<>>& unrenderable) const;

  entity::AttributeMapping attr_;
  AttributeRuleSet rules_;
  entity::UserStatus user_status_;
  std::set<std::string> domains_;
  std::set<std::string, std::less<>> names_read_;  // declared after attr_, which it is built from
};

// The attributes of `entry` whose normalised names `wanted` holds, by that
// name, their values trimmed, blanks dropped, case kept; objectGUID and
// objectSid as their Active Directory text. An attribute with a binary
// value that is not of its shape (see util::ADBinaryFormatOf) keeps no
// values; its name goes to `unrenderable`. The table views the values that
// need no change in `entry` and the names in `wanted`, which must outlive
// it; FillEntryAttrMap fills `out` again, keeping its room, and makes the
// normalised names in `key`.
void FillEntryAttrMap(const provider::Entry& entry, const std::set<std::string, std::less<>>& wanted,
                      EntryAttrMap& out, std::string& key,
                      std::set<std::string, std::less<>>* unrenderable = nullptr);
EntryAttrMap convToEntryAttrMap(const provider::Entry& entry, const std::set<std::string, std::less<>>& wanted,
                                std::set<std::string, std::less<>>* unrenderable = nullptr);
EntryAttrMap convToEntryAttrMap(provider::Entry&& entry, const std::set<std::string, std::less<>>& wanted,
                                std::set<std::string, std::less<>>* unrenderable = nullptr) = delete;

}  // namespace krel::core
