#include "action/get_users.h"

#include <memory>
#include <optional>

#include "encrypt/encryptor_from_config.h"
#include "logger/parameterized.h"
#include "provider/ldap_from_config.h"

namespace krel::action {
namespace {

// Removes one leading "@" from every entry.
void ArrCutPrefix(std::vector<std::string>& entries) {
  for (std::string& e : entries) {
    if (e.starts_with('@')) e.erase(0, 1);
  }
}

// Why a user is left out by the validity and domain filters; none when it
// passes them.
std::optional<metrics::SkipReason> FilterExclusion(const GetUsersParams& params, const core::Converter& conv,
                                          const entity::LDAPUser& user) {
  const bool valid = !user.ValidateEmail();
  if (params.Valid == "yes" && !valid) return metrics::SkipReason::kInvalidEmail;
  if (params.Valid == "no" && valid) return metrics::SkipReason::kFilteredOut;
  if (!valid) return std::nullopt;  // the domain filter looks at valid addresses only
  if (params.Domain == "allow" && !conv.AllowDomain(user)) return metrics::SkipReason::kDomainNotAllowed;
  if (params.Domain == "deny" && conv.AllowDomain(user)) return metrics::SkipReason::kFilteredOut;
  return std::nullopt;
}

}  // namespace

std::pair<std::vector<provider::SearchParams>, std::map<int, core::Converter>> prepare(
    std::vector<entity::LDAPSearching>& searches) {
  std::vector<provider::SearchParams> params;
  std::map<int, core::Converter> converters;
  for (std::size_t j = 0; j < searches.size(); ++j) {
    entity::LDAPSearching& s = searches[j];
    ArrCutPrefix(s.Domains);
    converters.emplace(static_cast<int>(j), core::Converter(s.AttributeMapping, s.UserStatus, s.Domains));
    params.push_back(provider::SearchParams{s.BaseDNs, s.Filters, static_cast<int>(j)});
  }
  return {std::move(params), std::move(converters)};
}

base::Error GetUsers(const base::ContextPtr& ctx, const config::General& cfg, const GetUsersParams& params,
                     const PackageHandler& handler) {
  const logger::Parameterized log("GetUsers");
  // Ends the directory connection on every way out.
  auto [run_ctx, cancel] = base::WithCancel(ctx);

  auto searches = cfg.GetLDAPSearches();
  if (!searches) {
    log.Named("GetLDAPSearches").Error(searches.error().Message());
    return searches.error();
  }
  auto [search_params, converters] = prepare(*searches);
  std::vector<std::string> domains;
  for (const entity::LDAPSearching& s : *searches) domains.insert(domains.end(), s.Domains.begin(), s.Domains.end());

  auto encryptor = encrypt::EncryptorFromConfig(cfg);
  if (!encryptor) {
    log.Named("encrypt.New").Nested(encryptor.error().Message());
    return encryptor.error();
  }
  core::ProcessorOptions options;
  options.uploadDataMaxSize = cfg.Params.UploadDataMaxSize;
  options.uploadDataMaxRecords = cfg.Params.UploadDataMaxRecords;
  options.domains = std::move(domains);
  options.encrypt = params.Encrypt;
  options.encryptor = [enc = *encryptor](std::string_view message) { return enc.Encrypt(message); };
  options.causeSync = params.Cause;
  options.futureSchedules = params.FutureSchedules;
  options.snapshot = params.Snapshot;
  auto processor = core::Processor::NewProcessor(std::move(options));
  if (!processor) {
    log.Named("NewProcessor").Nested(processor.error().Message());
    return processor.error();
  }

  auto ldap = provider::LDAPProviderFromConfig(cfg);
  if (!ldap) {
    log.Named("ldapProvider.New").Nested(ldap.error().Message());
    return ldap.error();
  }
  auto scan = ldap->Scan(run_ctx, std::move(search_params));
  if (!scan) {
    log.Named("ldapProvider.Scan").Nested(scan.error().Message());
    return scan.error();
  }

  metrics::RunTally own_tally;
  metrics::RunTally& tally = params.Tally ? *params.Tally : own_tally;
  auto tell = [&] {
    if (params.OnTally) params.OnTally(tally);
  };

  bool limit_reached = false;
  while (!limit_reached) {
    auto pack = (*scan)->Next();
    if (!pack) break;
    if (pack->Err) {
      log.Named("pipeLDAPPack").Nested(pack->Err.Message());
      return pack->Err;
    }
    auto conv = converters.find(pack->Index);
    if (conv == converters.end()) {
      base::Error err = base::Errorf("converter index=[{}] not exists", pack->Index);
      log.Named("processor.GetConverter").Error(err.Message());
      return err;
    }
    auto users = conv->second.ConvEntriesToLDAPUsers(pack->Items);
    if (!users) {
      log.Named("converter.ConvEntriesToLDAPUsers").Nested(users.error().Message());
      return users.error();
    }
    for (const entity::LDAPUser& user : *users) {
      ++tally.usersRead;
      if (user.Skip()) {
        ++tally.Skipped(metrics::SkipReason::kStatusRule);
        continue;
      }
      if (auto reason = FilterExclusion(params, conv->second, user)) {
        ++tally.Skipped(*reason);
        continue;
      }
      auto line = conv->second.ToBytes(user);
      if (!line) {
        log.Named("converter.ToBytes").Error(line.error().Message());
        ++tally.Skipped(metrics::SkipReason::kUnwritableValue);
        continue;
      }
      processor->AddToBatch(*line);
      ++tally.records;
      if (params.Limit >= 1 && tally.records >= static_cast<std::uint64_t>(params.Limit)) {
        limit_reached = true;
        break;
      }
    }
    tell();
  }
  // The directory is done with before the packages go out, which may take a
  // while: the server sees an unbind now, not an idle connection.
  scan->reset();
  return processor->Handling([&](int number, const std::string& package) {
    ++tally.packagesBuilt;
    tell();
    if (base::Error err = handler(number, package)) return err;
    ++tally.packagesSent;
    tally.bytesSent += package.size();
    tell();
    return base::Error();
  });
}

}  // namespace krel::action
