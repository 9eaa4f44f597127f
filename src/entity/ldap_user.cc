/*
 * Holds what one directory entry yields for a user. Setters clean text as it comes in, so Domain
 * and ValidateEmail work on the stored, already normalised e-mail and never trim or fold case
 * themselves.
 */
#include "entity/ldap_user.h"

#include "util/email.h"
#include "util/normalize.h"
#include "util/text_trim.h"

namespace krel::entity {

void LDAPUser::SetDN(std::string_view dn) { dn_ = util::Normalize(dn); }

void LDAPUser::SetID(std::string_view id) { id_ = util::Normalize(id); }

void LDAPUser::SetEmail(std::string_view email) { email_ = util::Normalize(email); }

void LDAPUser::SetName(std::string_view name) { name_ = util::TrimSpace(name); }

void LDAPUser::SetPosition(std::string_view position) { position_ = util::TrimSpace(position); }

// The flag is needed because status_ starts as kActive: without it, a rule that set active would
// look like no rule at all.
void LDAPUser::SetStatus(UserStatus status) {
  status_ = status;
  has_status_ = true;
}

std::string LDAPUser::Domain() const {
  std::size_t at = email_.find('@');
  if (at == std::string::npos || email_.find('@', at + 1) != std::string::npos) return {};
  return email_.substr(at + 1);
}

base::Error LDAPUser::ValidateEmail() const {
  if (email_.empty()) return base::Error::New("email empty");
  if (!util::IsValidEmail(email_)) return base::Errorf("email [{}] is not a valid e-mail address", email_);
  return {};
}

}  // namespace krel::entity
