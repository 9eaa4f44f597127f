#include "sync/packages.h"

#include <set>

#include <fmt/format.h>

#include "constant/constant.h"
#include "entity/metadata.h"
#include "entity/user_fields.h"
#include "logger/parameterized.h"
#include "sync/package_format.h"

namespace krel::sync {
namespace {

// What a package holds besides its records, and its envelope besides the
// package: the fixed header, metadata (below 64 KiB), the header line, the
// wrapped key, nonce and tag.
constexpr std::size_t kPackageRoom = 128 * 1024;

// "Processor": the step name these lines always had, which operators know.
const logger::Parameterized& Log() {
  static const logger::Parameterized log("Processor");
  return log;
}

// The domains as the metadata names them: each once, in order, by spaces.
std::string DomainName(const std::vector<std::string>& domains) {
  const std::set<std::string> distinct(domains.begin(), domains.end());
  std::string name;
  for (const std::string& d : distinct) {
    if (!name.empty()) name += ' ';
    name += d;
  }
  return name;
}

// Package `number` into `package`, in place of what it held: the batch read
// back behind the package's header.
base::Error Packing(const Batches& batches, std::uint32_t number, const entity::Metadata& meta, std::string& package) {
  auto yaml = meta.ToYAML();
  if (!yaml) {
    Log().Named("packing").Named("meta.toByte").Error(yaml.error().Message());
    return yaml.error();
  }
  StartPackage(package, *yaml, entity::HeaderLine(entity::UserCommonFields));
  if (base::Error err = batches.AppendRecords(number, package)) {
    Log().Named("packing").Named("spool.Read").Error(err.Message());
    return err;
  }
  return {};
}

}  // namespace

void NotePackaged(const Batches& batches, const util::ZonedTime& created_at, metrics::RunTally& tally) {
  tally.packaged.emplace(batches.SyncID(), created_at, 0, static_cast<std::uint32_t>(batches.BatchCount()));
}

base::Error SendPackages(const Batches& batches, const PackageOptions& options, metrics::RunTally& tally,
                         const PackageHandler& handler) {
  NotePackaged(batches, options.created_at, tally);
  const logger::Parameterized log = Log().Named("Handling");
  const std::string domain_name = DomainName(options.domains);
  std::vector<std::string> future;
  future.reserve(options.future_schedules.size());
  for (const util::ZonedTime& t : options.future_schedules) future.push_back(util::FormatRFC3339(t));
  const std::string created_at = util::FormatRFC3339(options.created_at);
  std::uint32_t& count = tally.packaged->records_handed_on;

  const auto total = static_cast<std::uint32_t>(batches.BatchCount());
  // One package at a time, sealed where it was built; room for the largest
  // package and its envelope, so that neither ever moves to a larger buffer.
  std::string built;
  built.reserve(batches.MaxSize() + kPackageRoom);
  for (std::uint32_t k = 1; k <= total; ++k) {
    const std::uint32_t records = batches.RecordsOf(k);
    entity::Metadata meta;
    meta.sign = false;  // packages are not signed
    meta.sync_id = batches.SyncID();
    meta.created_at = created_at;
    meta.current_batch = k;
    meta.total_batch = total;
    meta.records = records;
    meta.is_last = k == total;
    meta.domain_name = domain_name;
    meta.app_version = std::string(constant::AppVersion);
    meta.cause = options.cause_sync;
    meta.future_schedules = future;
    count += records;

    if (base::Error err = Packing(batches, k, meta, built)) {
      log.Named("packing").Nested(err.Message());
      return err;
    }
    if (options.seal) {
      if (base::Error err = options.seal(built)) {
        log.Named("encryptor.Encrypt").Error(err.Message());
        return err;
      }
    }
    if (base::Error err = handler(static_cast<int>(k), built)) {
      log.Named("handler").Nested(err.Message());
      // Which of the packages it was: those before it went, those after it
      // were never made.
      return base::Error::Explained(err, fmt::format("package {} of {}: {}", k, total, err.Explanation()));
    }
    tally.records_sent += records;
  }
  return {};
}

}  // namespace krel::sync
