#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "util/time_format.h"

namespace krel::status {

// One finished synchronisation run.
struct syncItem {
  util::ZonedTime create_at;
  std::uint32_t count = 0;
  std::string err;     // empty when the run succeeded
  std::string sync_id;  // 36-character lower-case UUID
};

// A copy of the status record, as the socket sends it.
struct AppStatusSnapshot {
  bool is_running = false;
  util::ZonedTime start_at;
  std::optional<std::vector<syncItem>> syncs;  // none until the first run: written as null
};

// The process-wide status record: whether the service runs, since when, and
// its last five runs. Written by the owner of every sync run
// (task::RunRecording), read by the socket.
class AppStatus {
 public:
  static constexpr std::size_t kKeptRuns = 5;

  static AppStatus& Instance();

  // Marks the service as running from now; called once before other tasks start.
  void SetOnSync();
  // Records a finished run, dropping the oldest beyond five.
  void AddSync(util::ZonedTime create_at, std::uint32_t count, const base::Error& err, std::string sync_id);
  AppStatusSnapshot Snapshot() const;

  // Seam for tests: back to the zeroed start state.
  void ResetForTest();

 private:
  mutable std::mutex mu_;
  AppStatusSnapshot state_;
};

// JSON form: keys in field order, times in RFC 3339 with fractions and the
// recorded offset, "syncs" null before the first run.
nlohmann::ordered_json ToJSON(const AppStatusSnapshot& status);
base::Result<AppStatusSnapshot> AppStatusFromJSON(const nlohmann::json& j);

}  // namespace krel::status
