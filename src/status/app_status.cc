/*
 * Keeps one status record for the process behind a mutex and converts copies of it to and from
 * JSON. Writers change the record in place under mu_, while Snapshot hands out a whole copy, so
 * ToJSON works without the lock. AppStatusFromJSON lets missing keys keep their defaults and turns
 * failed conversions into an error result instead of an exception.
 */
#include "status/app_status.h"

#include <limits>

namespace krel::status {

AppStatus& AppStatus::Instance() {
  // Leaked on purpose: run tasks may still report while the process exits.
  static AppStatus* status = new AppStatus();
  return *status;
}

void AppStatus::SetOnSync() {
  std::lock_guard lock(mu_);
  state_.start_at = util::ZonedTime::Now();
  state_.is_running = true;
}

void AppStatus::AddSync(util::ZonedTime create_at, std::uint32_t count, const base::Error& err,
                        std::string sync_id) {
  std::lock_guard lock(mu_);
  // The list is created by the first run, which is what separates "none yet" from a list.
  if (!state_.syncs) state_.syncs.emplace();
  auto& runs = *state_.syncs;
  // Makes room before the append: with five kept, 5 - 5 + 1 = 1 entry goes from the front, and the
  // new one makes five again.
  if (runs.size() >= kKeptRuns) runs.erase(runs.begin(), runs.begin() + static_cast<long>(runs.size() - kKeptRuns + 1));
  runs.push_back(syncItem{create_at, count, err.Message(), std::move(sync_id)});
}

AppStatusSnapshot AppStatus::Snapshot() const {
  std::lock_guard lock(mu_);
  // The copy is complete before the lock is released.
  return state_;
}

void AppStatus::ResetForTest() {
  std::lock_guard lock(mu_);
  state_ = AppStatusSnapshot{};
}

nlohmann::ordered_json ToJSON(const AppStatusSnapshot& status) {
  nlohmann::ordered_json j;
  j["is_running"] = status.is_running;
  j["start_at"] = util::FormatRFC3339Nano(status.start_at);
  if (!status.syncs) {
    j["syncs"] = nullptr;
  } else {
    j["syncs"] = nlohmann::ordered_json::array();
    for (const syncItem& s : *status.syncs) {
      nlohmann::ordered_json item;
      item["create_at"] = util::FormatRFC3339Nano(s.create_at);
      item["count"] = s.count;
      item["err"] = s.err;
      item["sync_id"] = s.sync_id;
      j["syncs"].push_back(std::move(item));
    }
  }
  return j;
}

base::Result<AppStatusSnapshot> AppStatusFromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return base::Fail(base::Error::New("status: not a JSON object"));
  AppStatusSnapshot out;
  try {
    // The contains test must come first, because operator[] on a const object is undefined for a
    // missing key. A null counts as missing here.
    if (j.contains("is_running") && !j["is_running"].is_null()) out.is_running = j["is_running"].get<bool>();
    if (j.contains("start_at") && !j["start_at"].is_null()) {
      auto t = util::ParseRFC3339(j["start_at"].get<std::string>());
      if (!t) return base::Fail(t.error());
      out.start_at = *t;
    }
    // Null or another non-array leaves syncs unset, while an empty array gives an empty list, so
    // both forms survive a round trip through ToJSON.
    if (j.contains("syncs") && j["syncs"].is_array()) {
      out.syncs.emplace();
      for (const auto& item : j["syncs"]) {
        syncItem s;
        // Within an item only a missing key is skipped; a null makes get throw and ends in the
        // catch below.
        if (item.contains("create_at")) {
          auto t = util::ParseRFC3339(item["create_at"].get<std::string>());
          if (!t) return base::Fail(t.error());
          s.create_at = *t;
        }
        if (item.contains("count")) {
          // nlohmann casts any number to the field's type, and a float
          // beyond its range makes that cast undefined: only a count that
          // fits is taken.
          const nlohmann::json& count = item["count"];
          // In parsed text this refuses -1, 3.0 and 4294967296. A string or null passes the test
          // and fails in the get below.
          if (count.is_number() && (!count.is_number_unsigned() ||
                                    count.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())) {
            return base::Fail(base::Errorf("status: count {} is not a whole number from 0 to {}", count.dump(),
                                           std::numeric_limits<std::uint32_t>::max()));
          }
          s.count = count.get<std::uint32_t>();
        }
        if (item.contains("err")) s.err = item["err"].get<std::string>();
        if (item.contains("sync_id")) s.sync_id = item["sync_id"].get<std::string>();
        out.syncs->push_back(std::move(s));
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Errorf("status: {}", e.what()));
  }
  return out;
}

}  // namespace krel::status
