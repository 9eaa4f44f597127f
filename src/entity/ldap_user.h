#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "entity/user_status.h"

namespace krel::entity {

// One directory entry turned into a user. Identifiers, the DN and the e-mail
// are trimmed and lower-cased; name and position are trimmed and keep their
// case. The five texts sit one after the other in one string, so that a
// user costs one allocation (with Reserve) however long they are; setting a
// field again leaves its old bytes unused. Made fresh for every entry and
// never shared between tasks.
class LDAPUser {
 public:
  // Room for `bytes` of texts in all.
  void Reserve(std::size_t bytes) { text_.reserve(bytes); }
  void SetDN(std::string_view dn);
  void SetID(std::string_view id);
  void SetEmail(std::string_view email);
  void SetName(std::string_view name);
  void SetPosition(std::string_view position);
  void SetStatus(UserStatus status);
  void SetSkip() { is_skip_ = true; }
  // Why the user cannot be written: its values cannot become record text.
  void SetRefusal(std::string reason) { refusal_ = std::move(reason); }

  std::string_view DN() const { return field(kDN); }
  std::string_view ID() const { return field(kID); }
  std::string_view Email() const { return field(kEmail); }
  std::string_view Name() const { return field(kName); }
  std::string_view Position() const { return field(kPosition); }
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
  enum Field { kDN, kID, kEmail, kName, kPosition, kFields };
  struct Place {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  std::string_view field(Field f) const { return std::string_view(text_).substr(fields_[f].at, fields_[f].size); }
  // Appends `text` as field `f`, lower-cased with `lower`.
  void set(Field f, std::string_view text, bool lower);

  std::string text_;
  std::array<Place, kFields> fields_{};
  UserStatus status_ = UserStatus::kActive;
  bool has_status_ = false;
  bool is_skip_ = false;
  std::string refusal_;
};

}  // namespace krel::entity
