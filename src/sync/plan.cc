#include "sync/plan.h"

#include <utility>

#include "encrypt/encryptor_from_config.h"
#include "entity/mapped_attributes.h"
#include "logger/parameterized.h"
#include "provider/ldap_from_config.h"
#include "sync/directory_access.h"
#include "sync/platform_key.h"

namespace krel::sync {
namespace {

// Removes one leading "@" from every domain: the file may write a domain
// either way, a user's address never has it.
void StripOneLeadingAt(std::vector<std::string>& domains) {
  for (std::string& d : domains) {
    if (d.starts_with('@')) d.erase(0, 1);
  }
}

// A synchronisation's filters: invalid addresses are left out unless the
// file turns the filter off; foreign domains only when it turns it on.
IntakePlan IntakeOfParams(const config::ParamsSection& params) {
  IntakePlan intake;
  intake.validity = params.filtering_incorrect_values ? ValidityFilter::kValidOnly : ValidityFilter::kAll;
  intake.domains = params.filtering_not_allowed_domains ? DomainFilter::kAllowedOnly : DomainFilter::kAll;
  return intake;
}

}  // namespace

SearchPlan PlanSearches(std::vector<entity::LDAPSearching> definitions) {
  SearchPlan plan;
  for (std::size_t j = 0; j < definitions.size(); ++j) {
    entity::LDAPSearching& s = definitions[j];
    StripOneLeadingAt(s.domains);
    plan.domains.insert(plan.domains.end(), s.domains.begin(), s.domains.end());
    plan.converters.emplace(static_cast<int>(j), core::Converter(s.attribute_mapping, s.user_status, s.domains));
    plan.searches.push_back(provider::SearchParams{s.base_dns, s.filters, static_cast<int>(j),
                                                   entity::MappedAttributeNames(s.attribute_mapping)});
  }
  return plan;
}

base::Result<RunPlan> ResolvePlan(const config::General& cfg, const PlanChoices& choices) {
  // The step names of these lines are those of the directory read, which
  // operators know.
  const logger::Parameterized log("GetUsers");
  RunPlan plan;
  auto searches = cfg.ResolveLDAPSearches();
  if (!searches) {
    log.Named("GetLDAPSearches").Error(searches.error().Message());
    return base::Fail(searches.error());
  }
  plan.searching = PlanSearches(std::move(*searches));

  // Resolved whether or not the packages are sealed: a run without a usable
  // key fails as it always did.
  auto sealer = encrypt::EncryptorFromKey(ResolveKrelPubKey(cfg.krel));
  if (!sealer) {
    log.Named("encrypt.New").Nested(sealer.error().Message());
    return base::Fail(sealer.error());
  }
  if (choices.seal) plan.packing.sealer = std::move(*sealer);
  plan.packing.max_size = cfg.params.upload_data_max_size;
  plan.packing.max_records = cfg.params.upload_data_max_records;
  plan.packing.cause = choices.cause;
  plan.packing.future_schedules = choices.future_schedules;
  plan.intake = choices.intake ? *choices.intake : IntakeOfParams(cfg.params);

  auto credentials = ResolveLDAPCredentials(cfg.ldap);
  if (credentials && choices.read_time_limit) credentials->read_time_limit = *choices.read_time_limit;
  auto directory = provider::LDAPProviderFrom(credentials);
  if (!directory) {
    log.Named("ldapProvider.New").Nested(directory.error().Message());
    return base::Fail(directory.error());
  }
  plan.directory.emplace(std::move(*directory));

  if (choices.uploads) plan.upload = transport::ResolveIntegrationEndpoints(cfg.integration);
  return plan;
}

base::Result<SafeguardPlan> ResolveSafeguardPlan(const config::General& cfg, DropPolicy drop) {
  auto settings = cfg.ResolveSafeguard();
  if (!settings) return base::Fail(settings.error());
  return SafeguardPlan{std::move(*settings), drop};
}

}  // namespace krel::sync
