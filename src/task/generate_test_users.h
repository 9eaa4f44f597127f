#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "config/general.h"
#include "config/flag_store.h"

namespace krel::task {

inline constexpr std::uint32_t kGenerateTestUsersDefaultLimit = 1000;
inline constexpr const char* kGenerateTestUsersDefaultDomain = "pelloran.local";

// The command generate-test-users: fills a test directory with numbered
// users (dev mode only). Flags: -limit, -domain.
base::Error GenerateTestUsersCommand(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream& out);

// Creates users 1 to `limit` with the configured directory settings.
base::Error CreateTestUsers(const base::ContextPtr& ctx, const config::General& g, std::uint32_t limit, std::string_view domain);

}  // namespace krel::task
