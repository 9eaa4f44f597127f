#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "metrics/run_tally.h"
#include "sync/batches.h"
#include "util/time_format.h"

namespace krel::sync {

// Turns the package it is given into its envelope, in the same buffer.
using SealFunc = std::function<base::Error(std::string& package)>;
// Called once per package, in order, with the numbers 1..N.
using PackageHandler = std::function<base::Error(int number, const std::string& package)>;

// What every package of a run carries besides its records, and how it is
// sealed.
struct PackageOptions {
  std::vector<std::string> domains;  // duplicates allowed; each is named once
  // Seals every package when set; none: packages go out as they are.
  SealFunc seal;
  std::string cause_sync;
  std::vector<util::ZonedTime> future_schedules;
  // The run's start.
  util::ZonedTime created_at;
};

// Notes the run of `batches` in tally.packaged (its ID, start and package
// count), so that the run's owner records it under this ID whichever way it
// ends.
void NotePackaged(const Batches& batches, const util::ZonedTime& created_at, metrics::RunTally& tally);

// Packs every batch in order into a package (fixed header, metadata, header
// line, record lines; package_format.h), seals it in place when asked and
// hands it on, one package at a time in one buffer. Notes the run first
// (NotePackaged) and counts into the tally what it hands on, the batch that
// fails included. The first failure stops it; a refusal of the handler says
// which package it was.
base::Error SendPackages(const Batches& batches, const PackageOptions& options, metrics::RunTally& tally,
                         const PackageHandler& handler);

}  // namespace krel::sync
