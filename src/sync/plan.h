#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/general.h"
#include "transport/integration_api.h"
#include "config/safeguard.h"
#include "core/converter.h"
#include "encrypt/encryptor.h"
#include "entity/ldap_searching.h"
#include "provider/ldap.h"
#include "provider/records.h"
#include "util/time_format.h"

namespace krel::sync {

// Which users a run keeps by the validity of their e-mail address.
enum class ValidityFilter {
  kAll,
  kValidOnly,    // -valid yes, and a synchronisation unless params.filtering_invalid is off
  kInvalidOnly,  // -valid no
};

// Which users a run keeps by the domain of their (valid) e-mail address.
enum class DomainFilter {
  kAll,
  kAllowedOnly,     // -domain allow, and a synchronisation with params.filtering_not_allowed_domains
  kNotAllowedOnly,  // -domain deny
};

// Whether a refused snapshot may go all the same (only an operator's
// -allow-drop true lets it).
enum class DropPolicy { kRefuse, kAllow };

// The searches and the converters of their entries, filed under the index of
// their definition.
struct SearchPlan {
  std::vector<provider::SearchParams> searches;
  std::map<int, core::Converter> converters;
  // Every definition's allowed domains, duplicates allowed: the packages
  // name them.
  std::vector<std::string> domains;
};

// What the run takes in of the users it reads.
struct IntakePlan {
  std::uint64_t limit = 0;  // 0: no limit
  ValidityFilter validity = ValidityFilter::kAll;
  DomainFilter domains = DomainFilter::kAll;
};

// How the run packs what it keeps.
struct PackingPlan {
  std::uint32_t max_size = config::kUploadDataMaxSize.default_value;
  std::uint32_t max_records = config::kUploadDataMaxRecords.default_value;
  std::string cause;  // "sync-once", "schedule", "get-users", into every package
  std::vector<util::ZonedTime> future_schedules;
  // Seals every package for the platform when set.
  std::optional<encrypt::Encryptor> sealer;
};

// The deletion safeguard's settings; none when the file has no section.
struct SafeguardPlan {
  std::optional<config::Safeguard> settings;
  DropPolicy drop = DropPolicy::kRefuse;
};

// One run's settings, resolved once at its start from the configuration and
// the command's flags: nothing below reads the configuration or a secret
// file again, except the token file, which every upload reads anew so that
// a token rotated during a long run serves the packages after it. Each
// module gets its own part.
struct RunPlan {
  // The directory access (address, bind, TLS, limits); none in a test that
  // brings a directory of its own.
  std::optional<provider::LDAPProvider> directory;
  SearchPlan searching;
  IntakePlan intake;
  PackingPlan packing;
  // The integration API, for a run that uploads.
  std::optional<transport::IntegrationEndpoints> upload;
  SafeguardPlan safeguard;
};

// What a command chose for its run.
struct PlanChoices {
  std::string cause;
  // The filters and limit of get-users' flags; none: the params section's
  // filters, every user.
  std::optional<IntakePlan> intake;
  bool seal = true;
  bool uploads = false;  // resolve the integration API (a read-only run never reads the token)
  // The read's time limit instead of ldap.read_time_limit, for tests of the
  // service that need a run cut off by it.
  std::optional<std::chrono::milliseconds> read_time_limit;
  std::vector<util::ZonedTime> future_schedules;
};

// The searches of `definitions`, one converter each, in definition order.
// Strips one leading "@" from every domain.
SearchPlan PlanSearches(std::vector<entity::LDAPSearching> definitions);

// Resolves the directory, searches, packing and upload parts of `cfg` for
// `choices`. The first failure is logged under the step it always had
// ("GetUsers.GetLDAPSearches", "GetUsers.encrypt.New",
// "GetUsers.ldapProvider.New") and returned.
base::Result<RunPlan> ResolvePlan(const config::General& cfg, const PlanChoices& choices);

// The safeguard part: the section checked; none without one.
base::Result<SafeguardPlan> ResolveSafeguardPlan(const config::General& cfg, DropPolicy drop);

}  // namespace krel::sync
