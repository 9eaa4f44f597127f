#include "sync/batches.h"

#include <set>

#include <fmt/format.h>

#include "constant/constant.h"
#include "sync/package_format.h"
#include "entity/user_fields.h"

namespace krel::sync {
namespace {

// What a package holds besides its records, and its envelope besides the
// package: the fixed header, metadata (below 64 KiB), the header line, the
// wrapped key, nonce and tag.
constexpr std::size_t kPackageRoom = 128 * 1024;

}  // namespace

base::Result<Batches> Batches::ForRun(BatchOptions options, const util::RandomSource& random) {
  auto spool = BatchSpool::InDirectory(options.spool_directory.empty() ? SpoolDirectory()
                                                                       : std::move(options.spool_directory));
  if (!spool) {
    logger::Parameterized("Processor").Named("NewProcessor").Error(spool.error().Message());
    return base::Fail(spool.error());
  }
  Batches p(std::move(*spool));
  std::set<std::string> distinct(options.domains.begin(), options.domains.end());
  p.domains_.assign(distinct.begin(), distinct.end());
  auto id = util::RandomUUIDv4(random);
  if (!id) {
    p.logger_.Named("NewProcessor").Error(id.error().Message());
    return base::Fail(id.error());
  }
  p.sync_id_text_ = util::FormatUUID(*id);
  p.created_at_ = options.created_at;
  p.upload_data_max_size_ = options.upload_data_max_size;
  p.upload_data_max_records_ = options.upload_data_max_records;
  p.seal_ = std::move(options.seal);
  p.cause_sync_ = std::move(options.cause_sync);
  p.future_schedules_ = std::move(options.future_schedules);
  p.openBatch();
  return p;
}

void Batches::openBatch() {
  current_.data.clear();
  current_.records = 0;
  // The full capacity up front: appending a record never reallocates.
  current_.data.reserve(upload_data_max_size_);
}

base::Error Batches::AddToBatch(std::string_view line) {
  if (line.size() > upload_data_max_size_) {
    return base::Errorf("data size [{}] exceeds batch capacity [{}] (upload_file_max_size)", line.size(),
                        upload_data_max_size_);
  }
  const std::size_t room = upload_data_max_size_ - current_.data.size();
  if (line.size() > room || static_cast<std::uint64_t>(current_.records) + 1 >= upload_data_max_records_) {
    // Sealed in place: the buffer is filled again from its start.
    if (base::Error err = spool_.Append(current_.data, current_.records)) {
      logger_.Named("AddToBatch").Named("spool.Append").Error(err.Message());
      return err;
    }
    openBatch();
  }
  current_.records++;
  current_.data.append(line);
  ++record_count_;
  return {};
}

void Batches::DropBatches() {
  spool_.Clear();
  openBatch();
  record_count_ = 0;
}

void Batches::NotePackaged(metrics::RunTally& tally) const {
  // The batch that fails counts among the records handed on.
  tally.packaged.emplace(sync_id_text_, created_at_, 0, static_cast<std::uint32_t>(BatchCount()));
}

base::Error Batches::Handling(metrics::RunTally& tally, const PackageHandler& handler) const {
  NotePackaged(tally);
  return handOn(tally, handler);
}

base::Error Batches::handOn(metrics::RunTally& tally, const PackageHandler& handler) const {
  const logger::Parameterized log = logger_.Named("Handling");
  std::string domain_name;
  for (const std::string& d : domains_) {
    if (!domain_name.empty()) domain_name += ' ';
    domain_name += d;
  }
  std::vector<std::string> future;
  future.reserve(future_schedules_.size());
  for (const util::ZonedTime& t : future_schedules_) future.push_back(util::FormatRFC3339(t));
  const std::string created_at = util::FormatRFC3339(created_at_);
  std::uint32_t& count = tally.packaged->records_handed_on;

  const auto total = static_cast<std::uint32_t>(BatchCount());
  // One package at a time, sealed where it was built; room for the largest
  // package and its envelope, so that neither ever moves to a larger buffer.
  std::string built;
  built.reserve(upload_data_max_size_ + kPackageRoom);
  for (std::uint32_t k = 1; k <= total; ++k) {
    const std::uint32_t records = k > spool_.Count() ? current_.records : spool_.RecordsOf(k - 1);
    entity::Metadata meta;
    meta.sign = false;  // packages are not signed
    meta.sync_id = sync_id_text_;
    meta.created_at = created_at;
    meta.current_batch = k;
    meta.total_batch = total;
    meta.records = records;
    meta.is_last = k == total;
    meta.domain_name = domain_name;
    meta.app_version = std::string(constant::AppVersion);
    meta.cause = cause_sync_;
    meta.future_schedules = future;
    count += records;

    if (base::Error err = packing(k, meta, built)) {
      log.Named("packing").Nested(err.Message());
      return err;
    }
    if (seal_) {
      if (base::Error err = seal_(built)) {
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

base::Error Batches::ForEachLine(const RecordLineVisitor& visit) const {
  auto visit_all = [&visit](std::string_view data) {
    while (!data.empty()) {
      const std::size_t end = data.find('\n');
      const std::size_t size = end == std::string_view::npos ? data.size() : end + 1;
      visit(data.substr(0, size));
      data.remove_prefix(size);
    }
  };
  // One batch read back at a time, into the same buffer.
  std::string batch;
  for (std::uint32_t k = 0; k < spool_.Count(); ++k) {
    batch.clear();
    auto records = spool_.Read(k, batch);
    if (!records) {
      logger_.Named("Handling").Named("spool.Read").Error(records.error().Message());
      return records.error();
    }
    visit_all(batch);
  }
  visit_all(current_.data);
  return {};
}

base::Error Batches::packing(std::uint32_t number, const entity::Metadata& meta, std::string& package) const {
  auto yaml = meta.ToYAML();
  if (!yaml) {
    logger_.Named("packing").Named("meta.toByte").Error(yaml.error().Message());
    return yaml.error();
  }
  StartPackage(package, *yaml, entity::HeaderLine(entity::UserCommonFields));
  if (number > spool_.Count()) {
    package += current_.data;
    return {};
  }
  auto records = spool_.Read(number - 1, package);
  if (!records) {
    logger_.Named("packing").Named("spool.Read").Error(records.error().Message());
    return records.error();
  }
  return {};
}

}  // namespace krel::sync
