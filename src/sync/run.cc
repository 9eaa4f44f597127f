#include "sync/run.h"

#include <utility>

#include "logger/parameterized.h"
#include "sync/batches.h"
#include "sync/intake.h"
#include "sync/packages.h"

namespace krel::sync {
namespace {

// Counts in `tally` who served the read and how often it moved on to the
// next server.
provider::ReadEvents ReadEventsFor(metrics::RunTally& tally) {
  return provider::ReadEvents{
      [&tally](const std::string& server) { tally.directory_server = server; },
      [&tally] { ++tally.directory_failovers; },
  };
}

// The packages of a run that started at `started`.
PackageOptions PackageOptionsOf(const RunPlan& plan, const util::ZonedTime& started) {
  PackageOptions options;
  options.domains = plan.searching.domains;
  if (const auto& sealer = plan.packing.sealer) {
    options.seal = [&sealer](std::string& package) { return sealer->SealInPlace(package); };
  }
  options.cause_sync = plan.packing.cause;
  options.future_schedules = plan.packing.future_schedules;
  options.created_at = started;
  return options;
}

// The snapshot as the safeguard reads it: the spooled batches walked in
// order, never all in memory.
safeguard::SnapshotRecords RecordsOf(const Batches& batches) {
  return safeguard::SnapshotRecords(batches.SyncID(), batches.RecordCount(),
                                    [&batches](const safeguard::RecordLineVisitor& visit) {
                                      return batches.ForEachLine(visit);
                                    });
}

}  // namespace

base::Error Run(const RunPlan& plan, const Seams& seams, const RunRequest& request) {
  const logger::Parameterized log("GetUsers");
  metrics::RunTally own_tally;
  metrics::RunTally& tally = request.recording ? request.recording->Tally()
                             : request.tally   ? *request.tally
                                               : own_tally;
  const std::function<void()> tell = [&] {
    if (request.on_tally) request.on_tally(tally);
  };
  const auto finish = [&](base::Error err) {
    if (request.on_done) request.on_done(err);
    return request.recording ? request.recording->Finish(std::move(err)) : err;
  };
  // Ends the directory connection on every way out.
  auto [read_ctx, cancel] = base::WithCancel(request.read_ctx);

  const PackageOptions packages = PackageOptionsOf(plan, seams.clock.Now());
  auto batches = Batches::ForRun(BatchOptions{plan.packing.max_size, plan.packing.max_records, {}});
  if (!batches) {
    log.Named("NewProcessor").Nested(batches.error().Message());
    return finish(batches.error());
  }
  auto reader = seams.directory.Open(read_ctx, plan.searching.searches, ReadEventsFor(tally));
  if (!reader) return finish(reader.error());
  if (base::Error err = TakeIn(**reader, plan.searching, plan.intake, *batches, seams.guard, tally, tell)) {
    return finish(err);
  }
  // The directory is done with before the packages go out, which may take a
  // while: the server sees an unbind now, not an idle connection.
  reader->reset();

  // From here the run is recorded under its own ID, whichever way it ends.
  NotePackaged(*batches, packages.created_at, tally);
  const safeguard::SnapshotRecords snapshot = RecordsOf(*batches);
  // The guard logs its own reason; nothing was sent, so the run counts none.
  if (seams.guard) {
    if (base::Error err = seams.guard->Check(snapshot, tally)) return finish(err);
  }
  if (request.end == RunEnd::kChecked) return finish({});
  if (!seams.uploader) return finish(base::Error::New("the run has nowhere to send its packages"));

  base::Error err = SendPackages(*batches, packages, tally, [&](int number, const std::string& package) {
    ++tally.packages_built;
    tell();
    if (base::Error refused = seams.uploader->Upload(number, package)) return refused;
    ++tally.packages_sent;
    tally.bytes_sent += package.size();
    tell();
    return base::Error();
  });
  if (err) {
    if (seams.guard) seams.guard->Abandon();
    return finish(err);
  }
  // Only once every package was accepted: the next run compares with this one.
  if (seams.guard) err = seams.guard->Commit(snapshot);
  return finish(err);
}

}  // namespace krel::sync
