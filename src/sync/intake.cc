#include "sync/intake.h"

#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logger/parameterized.h"
#include "sync/control_sources.h"
#include "util/control_chars.h"

namespace krel::sync {
namespace {

// Why a user is left out by the validity and domain filters; none when it
// passes them.
std::optional<metrics::SkipReason> FilterExclusion(const IntakePlan& plan, const core::Converter& conv,
                                                   const entity::LDAPUser& user) {
  const bool valid = !user.ValidateEmail();
  if (plan.validity == ValidityFilter::kValidOnly && !valid) return metrics::SkipReason::kInvalidEmail;
  if (plan.validity == ValidityFilter::kInvalidOnly && valid) return metrics::SkipReason::kFilteredOut;
  if (!valid) return std::nullopt;  // the domain filter looks at valid addresses only
  if (plan.domains == DomainFilter::kAllowedOnly && !conv.AllowDomain(user)) {
    return metrics::SkipReason::kDomainNotAllowed;
  }
  if (plan.domains == DomainFilter::kNotAllowedOnly && conv.AllowDomain(user)) return metrics::SkipReason::kFilteredOut;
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

// Takes the users of a run one by one into the batches (and the guard),
// counting in the tally what it keeps and why it leaves the others out.
class UserIntake {
 public:
  UserIntake(const IntakePlan& plan, Batches& batches, SnapshotGuard* guard, metrics::RunTally& tally,
             const logger::Parameterized& log)
      : plan_(plan), batches_(batches), guard_(guard), tally_(tally), log_(log) {}

  // True once the run holds as many users as its limit asks for. An error
  // ends the run: the user cannot be sent, and leaving it out would have the
  // platform delete it.
  base::Result<bool> Take(const core::Converter& conv, const entity::LDAPUser& user, const provider::Entry& entry) {
    ++tally_.users_read;
    if (user.Skip()) {
      ++tally_.Skipped(metrics::SkipReason::kStatusRule);
      return false;
    }
    if (auto reason = FilterExclusion(plan_, conv, user)) {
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
    if (base::Error err = batches_.AddToBatch(line_)) {
      // A spool that takes no more is the run's fault, not the user's.
      return base::Fail(err.Is(ErrSpoolFailed()) ? err : CannotBeSent(user, err));
    }
    if (guard_) guard_->Take(line_);
    ++tally_.records;
    ++tally_.Records(conv.StatusOf(user));
    if (util::HasControl(user.Name()) || util::HasControl(user.Position())) TellControls(conv, user, entry);
    return plan_.limit >= 1 && tally_.records >= plan_.limit;
  }

  // Entries of the snapshot whose values had control characters replaced.
  std::uint64_t EntriesWithControls() const { return entries_with_controls_; }

  // The read starts again on another server: what came of the failed one
  // goes, so that every user is in the snapshot once.
  void Restart() {
    log_.Named("restart").Debug("dropped {} users of the cut-off read", tally_.users_read);
    batches_.DropBatches();
    if (guard_) guard_->Forget();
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

  const IntakePlan& plan_;
  Batches& batches_;
  SnapshotGuard* guard_;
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

base::Error TakeIn(provider::DirectoryReader& reader, const SearchPlan& searching, const IntakePlan& plan,
                   Batches& batches, SnapshotGuard* guard, metrics::RunTally& tally, const std::function<void()>& tell) {
  const logger::Parameterized log("GetUsers");
  UserIntake intake(plan, batches, guard, tally, log);
  if (base::Error err = readAllPacks(reader, searching.converters, intake, tell, log)) return err;
  if (intake.EntriesWithControls() > 0) {
    log.Info("control characters written as spaces in the values of {} entries", intake.EntriesWithControls());
  }
  return {};
}

}  // namespace krel::sync
