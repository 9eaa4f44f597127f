#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "action/control_sources.h"
#include "action/get_users.h"
#include "logger/parameterized.h"
#include "util/control_chars.h"

namespace krel::action {
namespace {

// Why a user is left out by the validity and domain filters; none when it
// passes them.
std::optional<metrics::SkipReason> FilterExclusion(const GetUsersParams& params, const core::Converter& conv,
                                                   const entity::LDAPUser& user) {
  const bool valid = !user.ValidateEmail();
  if (params.valid == "yes" && !valid) return metrics::SkipReason::kInvalidEmail;
  if (params.valid == "no" && valid) return metrics::SkipReason::kFilteredOut;
  if (!valid) return std::nullopt;  // the domain filter looks at valid addresses only
  if (params.domain == "allow" && !conv.AllowDomain(user)) return metrics::SkipReason::kDomainNotAllowed;
  if (params.domain == "deny" && conv.AllowDomain(user)) return metrics::SkipReason::kFilteredOut;
  return std::nullopt;
}

// The error that ends a run at a user it can neither send nor leave out.
base::Error CannotBeSent(const entity::LDAPUser& user, const base::Error& why) {
  return base::Error::Wrap(
      fmt::format("user [{}] cannot be sent: {}; the run stops before anything is sent, since a snapshot "
                  "without the user would have the platform delete it",
                  util::ReplaceControls(user.DN()), why.Message()),
      why);
}

// Takes the users of a run one by one into the processor, counting in the
// tally what it keeps and why it leaves the others out.
class UserIntake {
 public:
  UserIntake(const GetUsersParams& params, core::Processor& processor, metrics::RunTally& tally,
             const logger::Parameterized& log)
      : params_(params), processor_(processor), tally_(tally), log_(log) {}

  // True once the run holds as many users as its limit asks for. An error
  // ends the run: the user cannot be sent, and leaving it out would have the
  // platform delete it.
  base::Result<bool> Take(const core::Converter& conv, const entity::LDAPUser& user, const provider::Entry& entry) {
    ++tally_.users_read;
    if (user.Skip()) {
      ++tally_.Skipped(metrics::SkipReason::kStatusRule);
      return false;
    }
    if (auto reason = FilterExclusion(params_, conv, user)) {
      ++tally_.Skipped(*reason);
      return false;
    }
    if (std::string why = conv.WhyUnsendable(user); !why.empty()) {
      return base::Fail(CannotBeSent(user, base::Error::New(why)));
    }
    if (base::Error err = conv.WriteLine(user, line_)) {
      log_.Named("converter.ToBytes").Error(err.Message());
      ++tally_.Skipped(metrics::SkipReason::kUnwritableValue);
      return false;
    }
    if (base::Error err = processor_.AddToBatch(line_)) {
      // A spool that takes no more is the run's fault, not the user's.
      return base::Fail(err.Is(core::ErrSpoolFailed()) ? err : CannotBeSent(user, err));
    }
    ++tally_.records;
    ++tally_.Records(conv.StatusOf(user));
    if (util::HasControl(user.Name()) || util::HasControl(user.Position())) TellControls(conv, user, entry);
    return params_.limit >= 1 && tally_.records >= static_cast<std::uint64_t>(params_.limit);
  }

  // Entries of the snapshot whose values had control characters replaced.
  std::uint64_t EntriesWithControls() const { return entries_with_controls_; }

  // The read starts again on another server: what came of the failed one
  // goes, so that every user is in the snapshot once.
  void Restart() {
    log_.Named("restart").Debug("dropped {} users of the cut-off read", tally_.users_read);
    processor_.DropBatches();
    tally_.RestartRead();
    entries_with_controls_ = 0;
  }

 private:
  void TellControls(const core::Converter& conv, const entity::LDAPUser& user, const provider::Entry& entry) {
    ++entries_with_controls_;
    log_.Named("controlCharacters")
        .With("dn", util::ReplaceControls(user.DN()))
        .Debug("control characters in [{}] are written as spaces",
               fmt::join(ControlCharacterSources(conv.Mapping(), entry), ", "));
  }

  const GetUsersParams& params_;
  core::Processor& processor_;
  metrics::RunTally& tally_;
  const logger::Parameterized& log_;
  std::uint64_t entries_with_controls_ = 0;
  std::string line_;  // the record line of the user being taken, its room kept
};

// Reads `reader` pack by pack into `intake` until it is read through or the
// limit is reached; `tell` after every pack.
base::Error readAllPacks(provider::DirectoryReader& reader, const std::map<int, core::Converter>& converters,
                         UserIntake& intake, const std::function<void()>& tell, const logger::Parameterized& log) {
  bool limit_reached = false;
  while (!limit_reached) {
    auto pack = reader.Next();
    if (!pack) break;
    if (pack->err) {
      log.Named("pipeLDAPPack").Nested(pack->err.Message());
      return pack->err;
    }
    if (pack->restart) {
      intake.Restart();
      tell();
      continue;
    }
    auto conv = converters.find(pack->index);
    if (conv == converters.end()) {
      base::Error err = base::Errorf("converter index=[{}] not exists", pack->index);
      log.Named("processor.GetConverter").Error(err.Message());
      return err;
    }
    const std::vector<entity::LDAPUser> users = conv->second.ConvertEntries(pack->items);
    for (std::size_t i = 0; i < users.size(); ++i) {
      auto taken = intake.Take(conv->second, users[i], pack->items[i]);
      if (!taken) return taken.error();
      if (*taken) {
        limit_reached = true;
        break;
      }
    }
    tell();
  }
  return {};
}

}  // namespace

base::Error GetUsersFrom(std::unique_ptr<provider::DirectoryReader> reader,
                         const std::map<int, core::Converter>& converters, core::Processor& processor,
                         const GetUsersParams& params, const PackageHandler& handler) {
  const logger::Parameterized log("GetUsers");
  metrics::RunTally own_tally;
  metrics::RunTally& tally = params.tally ? *params.tally : own_tally;
  const std::function<void()> tell = [&] {
    if (params.on_tally) params.on_tally(tally);
  };

  UserIntake intake(params, processor, tally, log);
  if (base::Error err = readAllPacks(*reader, converters, intake, tell, log)) return err;
  if (intake.EntriesWithControls() > 0) {
    log.Info("control characters written as spaces in the values of {} entries", intake.EntriesWithControls());
  }
  // The directory is done with before the packages go out, which may take a
  // while: the server sees an unbind now, not an idle connection.
  reader.reset();
  return processor.Handling(tally, [&](int number, const std::string& package) {
    ++tally.packages_built;
    tell();
    if (base::Error err = handler(number, package)) return err;
    ++tally.packages_sent;
    tally.bytes_sent += package.size();
    tell();
    return base::Error();
  });
}

}  // namespace krel::action
