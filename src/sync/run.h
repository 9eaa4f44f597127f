#pragma once

#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "metrics/run_tally.h"
#include "sync/plan.h"
#include "sync/recording.h"
#include "sync/seams.h"

namespace krel::sync {

// Where a run stops.
enum class RunEnd {
  kUploaded,  // every package uploaded and the snapshot kept: a synchronisation, get-users
  kChecked,   // the safeguard's check made, nothing packed or sent: a preview
};

// What differs between the runs of sync-once, the schedule, get-users and
// preview beyond their plan.
struct RunRequest {
  // The directory is read under it (and so within its limit); the uploads
  // run under the uploader's own context, so that a read limit never cuts
  // an upload off halfway.
  base::ContextPtr read_ctx;
  RunEnd end = RunEnd::kUploaded;
  // Filled in as the run goes, when given (a fresh one); else the run keeps
  // its own.
  metrics::RunTally* tally = nullptr;
  // Told of every change of the tally, when given.
  metrics::TallyListener on_tally;
  // Told how the run went before it is recorded, when given: sync-once's
  // line on standard output comes before anything the recording logs.
  std::function<void(const base::Error& err)> on_done;
  // Counts the run once it ends, when given; its tally is then the run's.
  RunRecording* recording = nullptr;
};

// One run, the only road of every command that reads the directory: opens
// the directory, takes in and filters its users, checks the snapshot with
// the safeguard, then packs, seals and uploads every package, commits the
// safeguard's state and records the run. A failure before the upload sends
// nothing: a partial directory is never a snapshot.
base::Error Run(const RunPlan& plan, const Seams& seams, const RunRequest& request);

}  // namespace krel::sync
