/*
 * Cuts a run's record lines into batches, keeping the one being filled in memory and handing full
 * ones to the spool. Lines go in through AddToBatch; once the read is done, ForEachLine walks them
 * in order, and RecordsOf and AppendRecords serve single batches by number. With n batches
 * spooled, numbers 1 to n are in the spool and n + 1 is in memory.
 */
#include "sync/batches.h"

namespace krel::sync {

base::Result<Batches> Batches::ForRun(BatchOptions options, const util::RandomSource& random) {
  auto spool = BatchSpool::InDirectory(options.spool_directory.empty() ? SpoolDirectory()
                                                                       : std::move(options.spool_directory));
  if (!spool) {
    logger::Parameterized("Processor").Named("NewProcessor").Error(spool.error().Message());
    return base::Fail(spool.error());
  }
  Batches p(std::move(*spool));
  auto id = util::RandomUUIDv4(random);
  if (!id) {
    p.logger_.Named("NewProcessor").Error(id.error().Message());
    return base::Fail(id.error());
  }
  p.sync_id_text_ = util::FormatUUID(*id);
  p.upload_data_max_size_ = options.upload_data_max_size;
  p.upload_data_max_records_ = options.upload_data_max_records;
  // Comes after the limits are set, since it reserves upload_data_max_size_ bytes.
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
  // Cannot wrap below zero: a line is added only when it fits the room left or, after openBatch,
  // the empty buffer.
  const std::size_t room = upload_data_max_size_ - current_.data.size();
  // With a maximum of 3 records, the third line finds 2 + 1 >= 3 and opens a new batch. The sum is
  // 64-bit so that it cannot wrap to 0.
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

// The sync ID and the limits stay, so the restarted read goes on under the same ID.
void Batches::DropBatches() {
  spool_.Clear();
  openBatch();
  record_count_ = 0;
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

std::uint32_t Batches::RecordsOf(std::uint32_t number) const {
  // With 2 batches spooled, number 3 is the one in memory and number 2 is spool index 1.
  return number > spool_.Count() ? current_.records : spool_.RecordsOf(number - 1);
}

base::Error Batches::AppendRecords(std::uint32_t number, std::string& out) const {
  if (number > spool_.Count()) {
    out += current_.data;
    return {};
  }
  auto records = spool_.Read(number - 1, out);
  if (!records) return records.error();
  return {};
}

}  // namespace krel::sync
