#include "safeguard/snapshot_guard.h"

#include <memory>

#include <fmt/format.h>

#include "logger/parameterized.h"
#include "safeguard/baseline.h"

namespace krel::safeguard {
namespace {

// The share of `previous` that `records` lacks, in percent; 0 when nothing
// was lost.
double DropPercent(std::uint32_t previous, std::uint32_t records) {
  if (previous == 0 || records >= previous) return 0;
  return 100.0 * static_cast<double>(previous - records) / static_cast<double>(previous);
}

// More than `max_percent` of `previous` lost, in whole numbers so that a
// drop of exactly the limit passes.
bool DropsTooFar(std::uint32_t previous, std::uint32_t records, std::uint32_t max_percent) {
  if (records >= previous) return false;
  return static_cast<std::uint64_t>(previous - records) * 100 > static_cast<std::uint64_t>(max_percent) * previous;
}

std::string Counts(const std::optional<SnapshotState>& previous, std::uint32_t records) {
  if (!previous) return fmt::format("the snapshot has {} users, no snapshot was accepted before", records);
  return fmt::format("the snapshot has {} users, the last accepted one ({}) had {}: {:.1f}% fewer", records,
                     previous->sync_id, previous->records, DropPercent(previous->records, records));
}

class Guard {
 public:
  Guard(config::Safeguard settings, Baseline previous, bool allow_drop)
      : settings_(std::move(settings)), previous_(std::move(previous.state)), allow_drop_(allow_drop) {}

  base::Error BeforeSend(const core::SnapshotRecords& snapshot) const {
    const auto records = static_cast<std::uint32_t>(snapshot.lines.size());
    const logger::Parameterized log = log_.Named("check");
    std::optional<std::string> refusal = Refusal(settings_, previous_, records);
    if (!refusal) {
      log.Info("{}: sent", Counts(previous_, records));
      return {};
    }
    if (allow_drop_) {
      log.Info("safeguard would refuse the snapshot: {}; sent all the same, as -allow-drop true asks", *refusal);
      return {};
    }
    const std::string message = fmt::format(
        "safeguard refused the snapshot: {}; nothing was sent. If the users were really removed, run `{}` once",
        *refusal, kWayPast);
    log.Error(message);
    return base::Error::Wrap(message, ErrSnapshotRefused());
  }

  base::Error AfterAccepted(const core::SnapshotRecords& snapshot) const {
    const SnapshotState state{snapshot.sync_id, util::ZonedTime::Now(),
                              static_cast<std::uint32_t>(snapshot.lines.size())};
    const RunUsers users = UsersOfRecords(snapshot.lines);
    if (base::Error err = WriteBaseline(settings_.state_file, state, users, snapshot.lines)) {
      log_.Named("WriteSnapshotState").Error(err.Message());
      return err;
    }
    return {};
  }

 private:
  logger::Parameterized log_{"Safeguard"};
  config::Safeguard settings_;
  std::optional<SnapshotState> previous_;
  bool allow_drop_;
};

}  // namespace

const base::Error& ErrSnapshotRefused() {
  static const base::Error err = base::Error::New("safeguard refused the snapshot");
  return err;
}

std::optional<std::string> Refusal(const config::Safeguard& settings, const std::optional<SnapshotState>& previous,
                                   std::uint32_t records) {
  if (records < settings.min_users) {
    return fmt::format("{}; fewer than min_users {}", Counts(previous, records),
                       settings.min_users);
  }
  if (previous && DropsTooFar(previous->records, records, settings.max_drop_percent)) {
    return fmt::format("{}; more than max_drop_percent {}%",
                       Counts(previous, records), settings.max_drop_percent);
  }
  return std::nullopt;
}

base::Result<core::SnapshotHooks> GuardHooks(const config::General& cfg, bool allow_drop) {
  auto settings = cfg.GetSafeguard();
  if (!settings) return base::Fail(settings.error());
  if (!*settings) return core::SnapshotHooks{};
  auto previous = ReadBaseline((*settings)->state_file, false);
  if (!previous) return base::Fail(previous.error());

  auto guard = std::make_shared<const Guard>(std::move(**settings), std::move(*previous), allow_drop);
  core::SnapshotHooks hooks;
  hooks.before_send = [guard](const core::SnapshotRecords& records, metrics::RunTally&) {
    return guard->BeforeSend(records);
  };
  hooks.after_accepted = [guard](const core::SnapshotRecords& records, metrics::RunTally&) {
    return guard->AfterAccepted(records);
  };
  return hooks;
}

}  // namespace krel::safeguard
