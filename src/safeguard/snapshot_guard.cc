#include "safeguard/snapshot_guard.h"

#include <memory>

#include <fmt/format.h>

#include "logger/parameterized.h"
#include "safeguard/baseline.h"
#include "safeguard/run_comparison.h"

namespace krel::safeguard {
namespace {

// The guard of one run: compares the snapshot before it is sent and keeps
// it once it was accepted.
class Guard {
 public:
  Guard(config::Safeguard settings, Baseline baseline, bool allow_drop)
      : settings_(std::move(settings)), baseline_(std::move(baseline)), allow_drop_(allow_drop) {}

  base::Error BeforeSend(const core::SnapshotRecords& snapshot) {
    const logger::Parameterized log = log_.Named("check");
    RunComparison compared = CompareWithBaseline(baseline_, snapshot.lines, false);
    users_ = std::move(compared.users);
    if (baseline_.state && !baseline_.users) {
      log.Info("the safeguard state {} was written by an earlier version and has no per-user file: this run is "
               "compared by user count, the next ones user by user",
               settings_.state_file);
    }
    std::optional<std::string> refusal = Refusal(settings_, compared.comparison);
    if (!refusal) {
      log.Info("{}: sent", Counts(compared.comparison));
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
    if (base::Error err = WriteBaseline(settings_.state_file, state, users_, snapshot.lines)) {
      log_.Named("WriteSnapshotState").Error(err.Message());
      return err;
    }
    return {};
  }

 private:
  logger::Parameterized log_{"Safeguard"};
  config::Safeguard settings_;
  Baseline baseline_;
  bool allow_drop_;
  RunUsers users_;  // of the snapshot being sent, kept once it is accepted
};

}  // namespace

const base::Error& ErrSnapshotRefused() {
  static const base::Error err = base::Error::New("safeguard refused the snapshot");
  return err;
}

base::Result<core::SnapshotHooks> GuardHooks(const config::General& cfg, bool allow_drop) {
  auto settings = cfg.GetSafeguard();
  if (!settings) return base::Fail(settings.error());
  if (!*settings) return core::SnapshotHooks{};
  auto baseline = ReadBaseline((*settings)->state_file, false);
  if (!baseline) return base::Fail(baseline.error());

  auto guard = std::make_shared<Guard>(std::move(**settings), std::move(*baseline), allow_drop);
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
