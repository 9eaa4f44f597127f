#include "core/processor.h"

#include <set>

#include <fmt/format.h>

#include "constant/constant.h"
#include "core/package_format.h"
#include "entity/user_fields.h"

namespace krel::core {

base::Result<Processor> Processor::ForRun(ProcessorOptions options, const util::RandomSource& random) {
  Processor p;
  // The set drops duplicates and sorts: b, a, b becomes a, b, the order in which Handling later
  // joins them.
  std::set<std::string> distinct(options.domains.begin(), options.domains.end());
  p.domains_.assign(distinct.begin(), distinct.end());
  auto id = util::RandomUUIDv4(random);
  if (!id) {
    p.logger_.Named("NewProcessor").Error(id.error().Message());
    return base::Fail(id.error());
  }
  p.sync_id_text_ = util::FormatUUID(*id);
  p.created_at_ = util::ZonedTime::Now();
  p.upload_data_max_size_ = options.upload_data_max_size;
  p.upload_data_max_records_ = options.upload_data_max_records;
  p.encrypt_ = options.encrypt;
  p.encryptor_ = std::move(options.encryptor);
  p.cause_sync_ = std::move(options.cause_sync);
  p.future_schedules_ = std::move(options.future_schedules);
  p.snapshot_ = std::move(options.snapshot);
  // Comes after the limits are set, because openBatch reserves upload_data_max_size_ bytes.
  p.openBatch();
  return p;
}

void Processor::openBatch() {
  batches_.emplace_back();
  // The full capacity up front: appending a record never reallocates.
  batches_.back().data.reserve(upload_data_max_size_);
}

base::Error Processor::AddToBatch(std::string_view line) {
  // Such a line would not fit an empty batch either. Refusing it first leaves the batches
  // untouched and keeps each one within the size limit, so the subtraction below cannot wrap.
  if (line.size() > upload_data_max_size_) {
    return base::Errorf("data size [{}] exceeds batch capacity [{}] (upload_file_max_size)", line.size(),
                        upload_data_max_size_);
  }
  batchUsers* current = &batches_.back();
  const std::size_t room = upload_data_max_size_ - current->data.size();
  if (line.size() > room || static_cast<std::uint64_t>(current->records) + 1 >= upload_data_max_records_) {
    openBatch();
    // The old pointer still means the previous batch, and may dangle if the container moved its
    // elements.
    current = &batches_.back();
  }
  current->records++;
  current->data.append(line);
  return {};
}

void Processor::DropBatches() {
  batches_.clear();
  // AddToBatch takes the last batch without checking that there is one, so the list must not stay
  // empty.
  openBatch();
}

base::Error Processor::Handling(metrics::RunTally& tally, const PackageHandler& handler) {
  // Set before anything can fail, so that whichever way the run ends its
  // owner records it under this run's ID; the batch that fails counts.
  tally.packaged.emplace(sync_id_text_, created_at_, 0, static_cast<std::uint32_t>(batches_.size()));

  std::vector<std::string_view> lines;
  if (snapshot_.before_send || snapshot_.after_accepted) lines = RecordLines();
  const SnapshotRecords records{sync_id_text_, lines};
  // The hook logs its own reason; nothing was sent, so the run counts none.
  if (snapshot_.before_send) {
    if (base::Error err = snapshot_.before_send(records, tally)) return err;
  }
  if (base::Error err = handOn(tally, handler)) {
    if (snapshot_.after_failed) snapshot_.after_failed();
    return err;
  }
  if (snapshot_.after_accepted) return snapshot_.after_accepted(records, tally);
  return {};
}

base::Error Processor::handOn(metrics::RunTally& tally, const PackageHandler& handler) const {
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

  const auto total = static_cast<std::uint32_t>(batches_.size());
  for (std::uint32_t k = 1; k <= total; ++k) {
    const batchUsers& batch = batches_[k - 1];
    entity::Metadata meta;
    meta.sign = false;  // packages are not signed
    meta.sync_id = sync_id_text_;
    meta.created_at = created_at;
    meta.current_batch = k;
    meta.total_batch = total;
    meta.records = batch.records;
    meta.is_last = k == total;
    meta.domain_name = domain_name;
    meta.app_version = std::string(constant::AppVersion);
    meta.cause = cause_sync_;
    meta.future_schedules = future;
    count += batch.records;

    auto package = packing(batch.data, meta);
    if (!package) {
      log.Named("packing").Nested(package.error().Message());
      return package.error();
    }
    if (encrypt_) {
      auto sealed = encryptor_ ? encryptor_(*package)
                               : base::Result<std::string>(base::Fail(base::Error::New("no encryptor")));
      if (!sealed) {
        log.Named("encryptor.Encrypt").Error(sealed.error().Message());
        return sealed.error();
      }
      package = std::move(sealed);
    }
    if (base::Error err = handler(static_cast<int>(k), *package)) {
      log.Named("handler").Nested(err.Message());
      // Which of the packages it was: those before it went, those after it
      // were never made.
      return base::Error::Explained(err, fmt::format("package {} of {}: {}", k, total, err.Explanation()));
    }
    tally.records_sent += batch.records;
  }
  return {};
}

std::vector<std::string_view> Processor::RecordLines() const {
  std::vector<std::string_view> lines;
  std::size_t count = 0;
  for (const batchUsers& batch : batches_) count += batch.records;
  lines.reserve(count);
  for (const batchUsers& batch : batches_) {
    std::string_view data = batch.data;
    while (!data.empty()) {
      const std::size_t end = data.find('\n');
      // Each view keeps its line feed, so two lines of 3 characters give two views of 4. Text
      // after the last line feed, if any, becomes a final line of its own.
      const std::size_t size = end == std::string_view::npos ? data.size() : end + 1;
      lines.push_back(data.substr(0, size));
      data.remove_prefix(size);
    }
  }
  return lines;
}

base::Result<std::string> Processor::packing(const std::string& records, const entity::Metadata& meta) const {
  auto yaml = meta.ToYAML();
  if (!yaml) {
    logger_.Named("packing").Named("meta.toByte").Error(yaml.error().Message());
    return yaml;
  }
  // The header line goes into every package, not just the first, because ReadPackage demands one
  // in each.
  return WritePackage(*yaml, entity::HeaderLine(entity::UserCommonFields), records);
}

}  // namespace krel::core
