#include "task/preview_output.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sync/run_summary.h"
#include "util/terminal_text.h"
#include "util/time_format.h"

namespace krel::task {
namespace {

using safeguard::PreviewReport;
using safeguard::PreviewUser;

std::string SummaryLine(const PreviewReport& r) {
  if (!r.by_user) {
    return fmt::format("{} users, compared by count with snapshot {} of {}, which had {}: {}", r.users,
                       r.previous->sync_id, util::FormatRFC3339(r.previous->finished_at), r.previous->records,
                       r.by_count_because);
  }
  const std::string with = r.previous ? fmt::format("snapshot {} of {}", r.previous->sync_id,
                                                    util::FormatRFC3339(r.previous->finished_at))
                                      : "no snapshot: none was accepted before";
  return fmt::format("added {}, removed {}, changed {}, unchanged {}, compared with {}", r.counts.added,
                     r.counts.removed, r.counts.changed, r.counts.unchanged, with);
}

std::string UserLine(const PreviewUser& user) {
  std::string line = fmt::format("  {} {}", util::TerminalText(user.id), util::TerminalText(user.email));
  for (std::size_t i = 0; i < user.changed.size(); ++i) {
    // The first change follows a colon and later ones a semicolon, as in `  u7 mail: a=1; b=2`. A
    // user without changes ends after the email.
    line += fmt::format("{}{}={}", i == 0 ? ": " : "; ", user.changed[i].first,
                        util::TerminalText(user.changed[i].second));
  }
  return line;
}

void WriteList(std::ostream& out, std::string_view kind, const std::vector<PreviewUser>& users,
               std::uint32_t total) {
  // Tests the full count, not the list, so a kind without users gets no heading.
  if (total == 0) return;
  out << kind << ":\n";
  for (const PreviewUser& user : users) out << UserLine(user) << '\n';
  // The list may be cut by the limit while `total` is not: 20 users listed of 25 give `... and 5
  // more`.
  if (users.size() < total) out << fmt::format("  ... and {} more (-limit 0 shows all)\n", total - users.size());
}

nlohmann::ordered_json UsersJSON(const std::vector<PreviewUser>& users) {
  // Made an array explicitly, so that no users give `[]` and not `null`.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const PreviewUser& user : users) {
    // The library turns a list of pairs that each begin with a string into an object, here with
    // the keys `id` and `email`.
    nlohmann::ordered_json item{{"id", user.id}, {"email", user.email}};
    if (!user.changed.empty()) {
      nlohmann::ordered_json fields = nlohmann::ordered_json::object();
      for (const auto& [name, value] : user.changed) fields[name] = value;
      item["changed"] = std::move(fields);
    }
    list.push_back(std::move(item));
  }
  return list;
}

nlohmann::ordered_json LeftOutJSON(const std::array<std::uint64_t, metrics::kSkipReasonCount>& left_out) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (metrics::SkipReason reason : sync::kRunSkipReasons) j[metrics::SkipReasonLabel(reason)] = left_out[sync::Index(reason)];
  return j;
}

}  // namespace

void WritePreviewText(std::ostream& out, const PreviewReport& report) {
  out << fmt::format("{} entries read, {} users in the snapshot; {}\n", report.entries_read, report.users,
                     sync::LeftOutText(report.left_out));
  if (report.state_changed) out << sync::kStateChangedText << '\n';
  out << SummaryLine(report) << '\n';
  if (report.refusal) {
    out << "safeguard: sync-once would refuse the snapshot: " << *report.refusal << '\n';
  } else {
    out << "safeguard: sync-once would send the snapshot\n";
  }
  WriteList(out, "added", report.added, report.counts.added);
  WriteList(out, "removed", report.removed, report.counts.removed);
  WriteList(out, "changed", report.changed, report.counts.changed);
  out << std::flush;
}

void WritePreviewJSON(std::ostream& out, const PreviewReport& report) {
  nlohmann::ordered_json j;
  j["state_file"] = report.state_file;
  j["compared_with"] = nullptr;
  if (report.previous) {
    j["compared_with"] = {{"sync_id", report.previous->sync_id},
                          {"finished_at", util::FormatRFC3339(report.previous->finished_at)},
                          {"users", report.previous->records}};
  }
  j["by_user"] = report.by_user;
  j["by_count_because"] =
      report.by_count_because.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(report.by_count_because);
  j["state_changed"] = report.state_changed;
  j["entries_read"] = report.entries_read;
  j["left_out"] = LeftOutJSON(report.left_out);
  j["users"] = report.users;
  for (const auto& [key, count] : {std::pair{"added", report.counts.added}, {"removed", report.counts.removed},
                                   {"changed", report.counts.changed}, {"unchanged", report.counts.unchanged}}) {
    j[key] = report.by_user ? nlohmann::ordered_json(count) : nlohmann::ordered_json(nullptr);
  }
  j["send"] = !report.refusal;
  j["refusal"] = report.refusal ? nlohmann::ordered_json(*report.refusal) : nlohmann::ordered_json(nullptr);
  j["limit"] = report.limit;
  j["added_users"] = UsersJSON(report.added);
  j["removed_users"] = UsersJSON(report.removed);
  j["changed_users"] = UsersJSON(report.changed);
  out << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n' << std::flush;
}

}  // namespace krel::task
