#include "task/sync_once.h"

#include "action/get_users.h"
#include "logger/parameterized.h"
#include "task/check_config.h"
#include "task/sync_params.h"
#include "transport/transport.h"

namespace krel::task {

base::Error SyncOnce(config::Provider& provider, std::ostream& out) {
  const logger::Parameterized log("SyncOnce");
  auto cfg = provider.GetConfig(false);
  if (!cfg) {
    log.Named("provider.GetConfig").Error(cfg.error().Message());
    return cfg.error();
  }
  const transport::Transport tr = transport::New(provider.RootCtx(), *cfg);

  // The check logs what it finds; a run by hand goes ahead regardless, so a
  // file without schedules can still be synchronised.
  (void)checkConfig(*cfg);

  const action::GetUsersParams params = syncParams(*cfg, "sync-once");
  auto send = [&tr](int number, const std::string& package) { return tr.Send(number, package); };
  if (base::Error err = action::GetUsers(provider.RootCtx(), *cfg, params, send)) {
    log.Named("GetUsers").Nested(err.Message());
    return err;
  }
  out << "data has been sent\n" << std::flush;
  return {};
}

}  // namespace krel::task
