#include "action/get_users.h"

#include <utility>

#include "encrypt/encryptor_from_config.h"
#include "entity/mapped_attributes.h"
#include "logger/parameterized.h"
#include "provider/ldap_from_config.h"

namespace krel::action {
namespace {

// Removes one leading "@" from every domain: the file may write a domain
// either way, a user's address never has it.
void StripOneLeadingAt(std::vector<std::string>& domains) {
  for (std::string& d : domains) {
    if (d.starts_with('@')) d.erase(0, 1);
  }
}

// What a run is made of before the directory is opened.
struct PreparedRun {
  std::vector<provider::SearchParams> searches;
  std::map<int, core::Converter> converters;
  core::Processor processor;
};

// The searches, their converters and the processor (with the encryptor) of
// `settings`; the first failure is logged and returned.
base::Result<PreparedRun> prepareRun(const config::RunSettings& settings, const GetUsersParams& params,
                                     const logger::Parameterized& log) {
  if (!settings.searches) {
    log.Named("GetLDAPSearches").Error(settings.searches.error().Message());
    return base::Fail(settings.searches.error());
  }
  // A copy: preparing strips the domains in place, and the settings serve
  // the whole run.
  std::vector<entity::LDAPSearching> searches = *settings.searches;
  auto [search_params, converters] = prepare(searches);
  std::vector<std::string> domains;
  for (const entity::LDAPSearching& s : searches) domains.insert(domains.end(), s.domains.begin(), s.domains.end());

  auto encryptor = encrypt::EncryptorFromKey(settings.krel_key);
  if (!encryptor) {
    log.Named("encrypt.New").Nested(encryptor.error().Message());
    return base::Fail(encryptor.error());
  }
  core::ProcessorOptions options;
  options.upload_data_max_size = settings.file.params.upload_data_max_size;
  options.upload_data_max_records = settings.file.params.upload_data_max_records;
  options.domains = std::move(domains);
  options.encrypt = params.encrypt;
  options.encryptor = [enc = *encryptor](std::string& package) { return enc.SealInPlace(package); };
  options.cause_sync = params.cause;
  options.future_schedules = params.future_schedules;
  options.snapshot = params.snapshot;
  auto processor = core::Processor::ForRun(std::move(options));
  if (!processor) {
    log.Named("NewProcessor").Nested(processor.error().Message());
    return base::Fail(processor.error());
  }
  return PreparedRun{std::move(search_params), std::move(converters), std::move(*processor)};
}

// Counts in `tally`, when there is one, who served the read and how often
// it moved on to the next server.
provider::ReadEvents ReadEventsFor(metrics::RunTally* tally) {
  if (!tally) return {};
  return provider::ReadEvents{
      [tally](const std::string& server) { tally->directory_server = server; },
      [tally] { ++tally->directory_failovers; },
  };
}

// A scan of the directory of `settings` through `searches`, under `ctx`.
base::Result<std::unique_ptr<provider::DirectoryReader>> openDirectory(const base::ContextPtr& ctx,
                                                                       const config::RunSettings& settings,
                                                                       std::vector<provider::SearchParams> searches,
                                                                       metrics::RunTally* tally,
                                                                       const logger::Parameterized& log) {
  auto ldap = provider::LDAPProviderFrom(settings.directory);
  if (!ldap) {
    log.Named("ldapProvider.New").Nested(ldap.error().Message());
    return base::Fail(ldap.error());
  }
  auto scan = ldap->Scan(ctx, std::move(searches), ReadEventsFor(tally));
  if (!scan) {
    log.Named("ldapProvider.Scan").Nested(scan.error().Message());
    return base::Fail(scan.error());
  }
  return std::move(*scan);
}

}  // namespace

std::pair<std::vector<provider::SearchParams>, std::map<int, core::Converter>> prepare(
    std::vector<entity::LDAPSearching>& searches) {
  std::vector<provider::SearchParams> params;
  std::map<int, core::Converter> converters;
  for (std::size_t j = 0; j < searches.size(); ++j) {
    entity::LDAPSearching& s = searches[j];
    StripOneLeadingAt(s.domains);
    converters.emplace(static_cast<int>(j), core::Converter(s.attribute_mapping, s.user_status, s.domains));
    params.push_back(provider::SearchParams{s.base_dns, s.filters, static_cast<int>(j),
                                            entity::MappedAttributeNames(s.attribute_mapping)});
  }
  return {std::move(params), std::move(converters)};
}

base::Error GetUsers(const base::ContextPtr& ctx, const config::RunSettings& settings, const GetUsersParams& params,
                     const PackageHandler& handler) {
  const logger::Parameterized log("GetUsers");
  // Ends the directory connection on every way out.
  auto [run_ctx, cancel] = base::WithCancel(ctx);

  auto run = prepareRun(settings, params, log);
  if (!run) return run.error();
  auto reader = openDirectory(run_ctx, settings, std::move(run->searches), params.tally, log);
  if (!reader) return reader.error();
  return GetUsersFrom(std::move(*reader), run->converters, run->processor, params, handler);
}

}  // namespace krel::action
