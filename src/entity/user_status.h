#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace krel::entity {

// The status a user is given in Krel. It travels as its text ("active",
// "blocked", "deleted") in record lines and configuration.
enum class UserStatus { kActive, kBlocked, kDeleted };
inline constexpr std::size_t kUserStatusCount = 3;

inline constexpr std::string_view kUserStatusActive = "active";
inline constexpr std::string_view kUserStatusBlocked = "blocked";
inline constexpr std::string_view kUserStatusDeleted = "deleted";

constexpr std::string_view ToText(UserStatus status) {
  switch (status) {
    case UserStatus::kBlocked:
      return kUserStatusBlocked;
    case UserStatus::kDeleted:
      return kUserStatusDeleted;
    case UserStatus::kActive:
      break;
  }
  return kUserStatusActive;
}

// The status named exactly by `text`; none for any other text.
constexpr std::optional<UserStatus> UserStatusFromText(std::string_view text) {
  if (text == kUserStatusActive) return UserStatus::kActive;
  if (text == kUserStatusBlocked) return UserStatus::kBlocked;
  if (text == kUserStatusDeleted) return UserStatus::kDeleted;
  return std::nullopt;
}

}  // namespace krel::entity
