#include "task/status.h"

#include <fmt/format.h>

#include "core/status_client.h"
#include "logger/parameterized.h"

namespace krel::task {

base::Error Status(const base::ContextPtr& ctx, const config::General* cfg, std::ostream& out) {
  const logger::Parameterized log("Status");
  const std::string path = cfg != nullptr ? cfg->Params.UnixSockPath : config::kDefaultUnixSockPath;
  auto status = core::RequestStatus(ctx, path);
  if (!status) {
    log.Named("core.RequestStatus").Nested(status.error().Message());
    return status.error();
  }
  if (!status->IsRunning) {
    out << "the application is not running\n" << std::flush;
    return {};
  }
  std::string text = fmt::format("application start: {}\n", util::FormatRFC3339(status->StartAt));
  if (!status->Syncs || status->Syncs->empty()) {
    text += "last start:        never\n";
  } else {
    text += "last starts:\n";
    const auto& runs = *status->Syncs;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const metrics::syncItem& run = runs[runs.size() - 1 - i];
      text += fmt::format("{}) {}, users: {}, syncID: {}{}\n", i + 1, util::FormatRFC3339(run.CreateAt), run.Count,
                          run.SyncID, run.Err.empty() ? "" : ", err: " + run.Err);
    }
  }
  out << text << std::flush;
  return {};
}

}  // namespace krel::task
