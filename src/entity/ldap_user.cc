/*
 * Stores a user's texts back to back in one string and checks the e-mail; each setter appends its
 * text and records where it lies.
 */
#include "entity/ldap_user.h"

#include "util/email.h"
#include "util/normalize.h"
#include "util/text_trim.h"

namespace krel::entity {

void LDAPUser::set(Field f, std::string_view text, bool lower) {
  const std::size_t at = text_.size();
  if (lower) {
    util::AppendNormalized(text_, text);
  } else {
    text_ += util::TrimSpace(text);
  }
  // Offsets stay valid when text_ reallocates, but views handed out earlier do not. With 10 bytes
  // stored, the name " Bob " is recorded as {10, 3}.
  fields_[f] = {at, text_.size() - at};
}

void LDAPUser::SetDN(std::string_view dn) { set(kDN, dn, true); }

void LDAPUser::SetID(std::string_view id) { set(kID, id, true); }

void LDAPUser::SetEmail(std::string_view email) { set(kEmail, email, true); }

void LDAPUser::SetName(std::string_view name) { set(kName, name, false); }

void LDAPUser::SetPosition(std::string_view position) { set(kPosition, position, false); }

void LDAPUser::SetStatus(UserStatus status) {
  status_ = status;
  has_status_ = true;
}

std::string LDAPUser::Domain() const {
  const std::string_view email = Email();
  std::size_t at = email.find('@');
  if (at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return {};
  return std::string(email.substr(at + 1));
}

base::Error LDAPUser::ValidateEmail() const {
  const std::string_view email = Email();
  if (email.empty()) return base::Error::New("email empty");
  if (!util::IsValidEmail(email)) return base::Errorf("email [{}] is not a valid e-mail address", email);
  return {};
}

}  // namespace krel::entity
