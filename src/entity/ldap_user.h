#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "entity/user_status.h"

namespace krel::entity {

// One directory entry turned into a user. Identifiers, the DN and the e-mail
// are trimmed and lower-cased; name and position are trimmed and keep their
// case. Made fresh for every entry and never shared between tasks.
class LDAPUser {
 public:
  void SetDN(std::string_view dn);
  void SetID(std::string_view id);
  void SetEmail(std::string_view email);
  void SetName(std::string_view name);
  void SetPosition(std::string_view position);
  // The same, taking over a text that is trimmed already.
  void TakeName(std::string name) { name_ = std::move(name); }
  void TakePosition(std::string position) { position_ = std::move(position); }
  void SetStatus(UserStatus status);
  void SetSkip() { is_skip_ = true; }
  // Why the user cannot be written: its values cannot become record text.
  void SetRefusal(std::string reason) { refusal_ = std::move(reason); }

  const std::string& DN() const { return dn_; }
  const std::string& ID() const { return id_; }
  const std::string& Email() const { return email_; }
  const std::string& Name() const { return name_; }
  const std::string& Position() const { return position_; }
  UserStatus Status() const { return status_; }
  bool Skip() const { return is_skip_; }
  // Empty for a user that can be written.
  const std::string& Refusal() const { return refusal_; }
  // Whether a status rule set the status; otherwise the definition's applies.
  bool HasStatus() const { return has_status_; }

  // The part after the "@" when the e-mail holds exactly one; else empty.
  std::string Domain() const;
  // "email empty", or an error when the e-mail is not a valid ASCII address.
  base::Error ValidateEmail() const;

 private:
  std::string dn_;
  std::string id_;
  std::string email_;
  std::string name_;
  std::string position_;
  UserStatus status_ = UserStatus::kActive;
  bool has_status_ = false;
  bool is_skip_ = false;
  std::string refusal_;
};

}  // namespace krel::entity
