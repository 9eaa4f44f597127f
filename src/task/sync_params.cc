#include "task/sync_params.h"

namespace krel::task {

action::GetUsersParams syncParams(const config::General& cfg, std::string cause) {
  action::GetUsersParams params;
  params.limit = 0;
  params.encrypt = true;
  // Invalid addresses are left out unless the file turns the filter off.
  params.valid = cfg.params.filtering_incorrect_values ? "yes" : "";
  params.domain = cfg.params.filtering_not_allowed_domains ? "allow" : "";
  params.cause = std::move(cause);
  return params;
}

}  // namespace krel::task
