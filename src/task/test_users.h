#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "provider/entry.h"
#include "provider/ldap.h"

namespace krel::task {

// Parent of every generated entry; the directory must already hold it.
inline constexpr const char* kTestUsersParentDN = "ou=users,dc=pelloran,dc=local";
inline constexpr int kTestUsersWorkers = 100;

// "limitation of work: only in dev mode"
const base::Error& ErrOnlyDevMode();

// The add request for test user number `n` of `limit`, with mail domain
// `domain`; the user and group numbers are drawn from `rng`.
struct TestUserEntry {
  std::string DN;
  std::vector<provider::Attribute> attributes;
};
TestUserEntry MakeTestUserEntry(std::uint32_t n, std::uint32_t limit, std::string_view domain,
                                std::mt19937_64& rng);

using ProviderFactory = std::function<base::Result<provider::LDAPProvider>()>;

// Creates users 1 to `limit` with 100 workers over one bound connection,
// under a context derived from `parent`; one leading "@" of `domain` is
// dropped. Refuses outside dev mode before the
// provider is made. Entries that fail are logged one by one and do not fail
// the run; a run cut short by its context returns the context's error.
base::Error CreateTestUsersWith(const base::ContextPtr& parent, const ProviderFactory& new_provider,
                                  std::uint32_t limit, std::string_view domain);

}  // namespace krel::task
