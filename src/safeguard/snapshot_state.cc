/*
 * Turns the remembered snapshot into JSON text and back, and moves that text to and from disk. A
 * read starts in ReadSnapshotState, which checks the file and hands its text to
 * DecodeSnapshotState; that one tests each field before it builds a state. A write starts from
 * EncodeSnapshotState and either replaces the file at once (WriteSnapshotState) or leaves a
 * pending file for the caller to put in place (PrepareSnapshotState). Both directions share the
 * key constants, so a changed key would make files already on disk unreadable.
 */
#include "safeguard/snapshot_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/atomic_write.h"
#include "safeguard/state_access.h"
#include "util/read_file.h"
#include "util/write_file.h"

namespace krel::safeguard {
namespace {

constexpr const char* kSyncID = "sync_id";
constexpr const char* kFinishedAt = "finished_at";
constexpr const char* kRecords = "records";
constexpr const char* kFormat = "format";

// The format a state names; none when it is not one this version reads.
std::optional<std::uint32_t> FormatOf(const nlohmann::json& j) {
  auto format = j.find(kFormat);
  // A file without the key still decodes, as format 1; a key that is there but holds a text, a
  // negative number or a fraction is refused.
  if (format == j.end()) return kStateFormatCountOnly;
  if (!format->is_number_unsigned()) return std::nullopt;
  // Compared in 64 bits before it is narrowed: 4294967298 (2^32 + 2) would otherwise become 2 and
  // pass for the per-user format.
  const auto value = format->get<std::uint64_t>();
  if (value != kStateFormatCountOnly && value != kStateFormatPerUser) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

base::Error Unreadable(const std::string& path, std::string_view reason) {
  return base::Errorf("safeguard state file {} cannot be used: {}", path, reason);
}

}  // namespace

base::Result<SnapshotState> DecodeSnapshotState(const std::string& path, std::string_view text) {
  // With exceptions off, bad JSON comes back as a discarded value, which has to be ruled out
  // before any key is looked up.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return base::Fail(Unreadable(path, "not valid JSON"));
  if (!j.is_object()) return base::Fail(Unreadable(path, "not a JSON object"));
  auto sync_id = j.find(kSyncID);
  auto finished_at = j.find(kFinishedAt);
  auto records = j.find(kRecords);
  if (sync_id == j.end() || !sync_id->is_string()) {
    return base::Fail(Unreadable(path, fmt::format("`{}` is missing or not a text", kSyncID)));
  }
  if (finished_at == j.end() || !finished_at->is_string()) {
    return base::Fail(Unreadable(path, fmt::format("`{}` is missing or not a text", kFinishedAt)));
  }
  // The type test comes first, so that -1 and 2.5 never reach get. The bound keeps the narrowing
  // below exact: 4294967296 is refused here instead of turning into 0 records.
  if (records == j.end() || !records->is_number_unsigned() || records->get<std::uint64_t>() > UINT32_MAX) {
    return base::Fail(Unreadable(path, fmt::format("`{}` is missing or not a count", kRecords)));
  }
  auto when = util::ParseRFC3339(finished_at->get<std::string>());
  if (!when) return base::Fail(Unreadable(path, fmt::format("`{}`: {}", kFinishedAt, when.error().Message())));
  auto format = FormatOf(j);
  if (!format) {
    return base::Fail(Unreadable(path, fmt::format("`{}` is not {} or {} (a later version may have written it)",
                                                   kFormat, kStateFormatCountOnly, kStateFormatPerUser)));
  }
  return SnapshotState{sync_id->get<std::string>(), *when, records->get<std::uint32_t>(), *format};
}

base::Result<std::optional<SnapshotState>> ReadSnapshotState(const std::string& path) {
  // Only a name that leads nowhere means no snapshot yet; a dangling link or
  // a directory in the way is a problem the operator must see.
  struct stat st {};
  // lstat looks at the name itself, so a dangling link succeeds here and fails at the open below,
  // instead of giving the ENOENT that stands for no snapshot.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<SnapshotState>();
    return base::Fail(Unreadable(path, std::strerror(errno)));
  }
  auto fd = util::OpenRegularFile(path);
  if (!fd) return base::Fail(Unreadable(path, fd.error().Message()));
  // Fills `st` again from the open descriptor: the name may have been replaced since lstat, and
  // the owner and mode checked must be those of the file whose text is read.
  if (::fstat(fd->Raw(), &st) != 0) return base::Fail(Unreadable(path, std::strerror(errno)));
  if (base::Error err = CheckStateAccess(st, kStateFileKind, path)) return base::Fail(err);
  auto text = util::ReadOpenFile(*fd, path, kMaxStateFileSize);
  if (!text) return base::Fail(Unreadable(path, text.error().Message()));
  auto state = DecodeSnapshotState(path, *text);
  if (!state) return base::Fail(state.error());
  return std::optional<SnapshotState>(std::move(*state));
}

const base::Error& ErrStateNotWritten() {
  // One object for the whole process, made at the first call; StateLock::RecordAccepted wraps it
  // too, so a caller can treat both failures alike.
  static const base::Error err = base::Error::New("safeguard state file was not written");
  return err;
}

std::string EncodeSnapshotState(const SnapshotState& state) {
  nlohmann::ordered_json j;
  j[kSyncID] = state.sync_id;
  j[kFinishedAt] = util::FormatRFC3339Nano(state.finished_at);
  j[kRecords] = state.records;
  j[kFormat] = state.format;
  // `replace` puts U+FFFD in place of bytes that are not UTF-8, where the default handler would
  // throw. The ordered type keeps the keys in the order they were set.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

base::Result<util::PendingFile> PrepareSnapshotState(const std::string& path, const SnapshotState& state) {
  const std::string text = EncodeSnapshotState(state);
  // The callback borrows `text`, so it must run before this method returns.
  auto pending = util::PendingFile::Write(
      path, [&text](int fd, const std::string& name) { return util::WriteAll(fd, text, name); });
  if (!pending) {
    return base::Fail(base::Errorf("{} {} cannot be written: {}", kStateFileKind, path, pending.error().Message()));
  }
  return pending;
}

base::Error WriteSnapshotState(const std::string& path, const SnapshotState& state) {
  if (base::Error err = util::WriteFileAtomically(path, EncodeSnapshotState(state))) {
    return base::Error::Wrap(fmt::format("safeguard state file {} was not written: {}", path, err.Message()),
                             ErrStateNotWritten());
  }
  return {};
}

}  // namespace krel::safeguard
