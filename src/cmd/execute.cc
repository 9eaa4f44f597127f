#include "cmd/execute.h"

#include "cmd/help.h"
#include "constant/constant.h"
#include "logger/parameterized.h"
#include "logger/settings.h"
#include "task/check_config.h"
#include "task/check_conn_krel.h"
#include "task/check_conn_ldap.h"
#include "task/generate_test_users.h"
#include "task/get_schedule.h"
#include "task/get_users.h"
#include "task/preview.h"
#include "task/status.h"
#include "task/sync.h"
#include "task/sync_once.h"
#include "task/upload_file.h"

namespace krel::cmd {
namespace {

base::Error Help(const base::ContextPtr&, config::FlagStore&, std::ostream& out) {
  WriteHelp(out);
  return {};
}

base::Error Version(const base::ContextPtr&, config::FlagStore&, std::ostream& out) {
  out << constant::AppVersion << '\n' << std::flush;
  return {};
}

// The socket the configuration names, as the service listens on it; the
// fixed path when there is no configuration (-config "", or no file at the
// default path).
base::Error StatusCommand(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream& out) {
  auto cfg = flags.ParseConfigIfSet();
  if (!cfg) {
    logger::Parameterized("Status").Named("provider.GetConfigIfSet").Error(cfg.error().Message());
    return cfg.error();
  }
  return task::Status(ctx, cfg->has_value() ? &**cfg : nullptr, out);
}

// The service logs to its log file, when one is configured, from here on.
base::Error SyncCommand(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream& out) {
  logger::WriteToFile();
  return task::Sync(ctx, flags, out);
}

}  // namespace

// Built on the first call and kept until the process ends, so callers may hold the reference. Each
// row fills one of the two function slots and gives nullptr for the other, which makes an empty
// std::function that tests false.
const std::vector<Command>& Commands() {
  static const std::vector<Command> table = {
      {"help", Help, nullptr},
      {"version", Version, nullptr},
      {"sync", SyncCommand, nullptr},
      {"status", StatusCommand, nullptr},
      {"get-users", task::GetUsersCommand, nullptr},
      {"sync-once", task::SyncOnce, nullptr},
      {"preview", task::Preview, nullptr},
      {"upload-file", task::UploadFileCommand, nullptr},
      {"get-schedule", task::GetScheduleCommand, nullptr},
      {"check-connect-ldap", task::CheckConnectLDAPCommand, nullptr},
      {"generate-test-users", task::GenerateTestUsersCommand, nullptr},
      {"check-config", nullptr,
       [](const base::ContextPtr&, const config::General& g, std::ostream& out) {
         // The lambda drops the context, which CheckConfigCommand does not take.
         return task::CheckConfigCommand(g, out);
       }},
      {"check-connect-krel", nullptr, task::CheckConnKrel},
  };
  return table;
}

base::Error execute(const std::string& command, const base::ContextPtr& ctx, config::FlagStore& flags,
                    std::ostream& out) {
  const logger::Parameterized log("execute");
  log.Info("command: [{}] args: [{}]", command, flags.FlagsText());

  for (const Command& c : Commands()) {
    if (c.name != command) continue;
    if (c.run) return c.run(ctx, flags, out);
    if (c.run_with_record) {
      auto g = config::LoadConfig(flags, log);
      if (!g) return g.error();
      return c.run_with_record(ctx, *g, out);
    }
  }
  // "comand" as operators and their scripts know the message: kept on purpose.
  base::Error err = base::Errorf("unknown comand [{}]", command);
  log.Error(err.Message());
  return err;
}

}  // namespace krel::cmd
