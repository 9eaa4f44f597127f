// The safeguard's lock note and state file: what is written must read back
// as it was, and any bytes in their place must be refused or read without a
// crash, and once read must write back to the same. Input: the bytes of a
// lock file or a state file; the same bytes drive a state to write.
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "safeguard/snapshot_state.h"
#include "safeguard/state_lock.h"
#include "util/utf8.h"

namespace {

using krel::fuzz::Check;
namespace sg = krel::safeguard;

constexpr const char* kPath = "/var/lib/krel-ad-connector/state.json";

bool SameState(const sg::SnapshotState& a, const sg::SnapshotState& b) {
  return a.sync_id == b.sync_id && a.records == b.records && a.format == b.format &&
         a.finished_at == b.finished_at;
}

void LockNote(std::string_view bytes) {
  auto parsed = sg::ParseLockRecord(bytes);
  if (!parsed) return;
  const std::string written = sg::LockRecord(parsed->value_or(""));
  Check(written.size() == 64, "a lock note that is not one slot");
  auto again = sg::ParseLockRecord(written);
  Check(again.has_value() && *again == *parsed, "a lock note changes on its way through the file");
}

void StateText(std::string_view bytes) {
  auto state = sg::DecodeSnapshotState(kPath, bytes);
  if (!state) {
    Check(state.error().Message().starts_with(std::string("safeguard state file ") + kPath + " cannot be used: "),
          "a refused state that does not name its file");
    return;
  }
  auto again = sg::DecodeSnapshotState(kPath, sg::EncodeSnapshotState(*state));
  Check(again.has_value(), "a state read does not read back once written");
  Check(SameState(*again, *state), "a state read changes once written");
}

// A state made of the input's bytes, written and read back.
void MadeState(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  sg::SnapshotState state;
  state.records = in.ConsumeIntegral<std::uint32_t>();
  state.format = in.ConsumeBool() ? sg::kStateFormatPerUser : sg::kStateFormatCountOnly;
  // Years 0001 to 9999, offsets in whole minutes within a day: what RFC 3339 holds.
  state.finished_at.unix_seconds = in.ConsumeIntegralInRange<std::int64_t>(-62135596800 + 86400, 253402300799 - 86400);
  state.finished_at.nanos = in.ConsumeIntegralInRange<std::int32_t>(0, 999999999);
  state.finished_at.offset_seconds = 60 * in.ConsumeIntegralInRange<std::int32_t>(-23 * 60 - 59, 23 * 60 + 59);
  state.sync_id = in.ConsumeRemainingBytesAsString();
  if (!krel::util::IsValidUTF8(state.sync_id)) return;  // JSON text is UTF-8; the sync ID is ours, a UUID
  auto read = sg::DecodeSnapshotState(kPath, sg::EncodeSnapshotState(state));
  Check(read.has_value(), "a state just written does not read back");
  Check(SameState(*read, state), "a state changes on its way through the file");

  const std::string id = state.sync_id.substr(0, 63);
  auto note = sg::ParseLockRecord(sg::LockRecord(id));
  if (id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") == std::string::npos) {
    Check(note.has_value() && note->value_or("") == id, "a sync ID noted in the lock file reads back otherwise");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = krel::fuzz::AsText(data, size);
  LockNote(bytes);
  StateText(bytes);
  MadeState(data, size);
  return 0;
}
