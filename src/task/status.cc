/*
 * Fetches the status once over the socket and prints it as text; a failed request is logged and
 * returned, and nothing is printed.
 */
#include "task/status.h"

#include <fmt/format.h>

#include "status/client.h"
#include "logger/parameterized.h"

namespace krel::task {

base::Error Status(const base::ContextPtr& ctx, const config::General* cfg, std::ostream& out) {
  const logger::Parameterized log("Status");
  const std::string path = cfg != nullptr ? cfg->params.unix_sock_path : config::kDefaultUnixSockPath;
  auto status = status::RequestStatus(ctx, path);
  if (!status) {
    log.Named("core.RequestStatus").Nested(status.error().Message());
    return status.error();
  }
  if (!status->is_running) {
    // A service that is not running is an answer, not a failure, so this ends without an error.
    out << "the application is not running\n" << std::flush;
    return {};
  }
  std::string text = fmt::format("application start: {}\n", util::FormatRFC3339(status->start_at));
  if (!status->syncs || status->syncs->empty()) {
    text += "last start:        never\n";
  } else {
    text += "last starts:\n";
    const auto& runs = *status->syncs;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      // Walks the list backwards: with 3 runs, number 1 is index 2 and number 3 is index 0, so the
      // last stored run is printed first.
      const status::syncItem& run = runs[runs.size() - 1 - i];
      text += fmt::format("{}) {}, users: {}, syncID: {}{}\n", i + 1, util::FormatRFC3339(run.create_at), run.count,
                          run.sync_id, run.err.empty() ? "" : ", err: " + run.err);
    }
  }
  out << text << std::flush;
  return {};
}

}  // namespace krel::task
