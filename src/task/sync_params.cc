#include "task/sync_params.h"

namespace krel::task {

action::GetUsersParams syncParams(const config::General& cfg, std::string cause) {
  action::GetUsersParams params;
  params.Limit = 0;
  params.Encrypt = true;
  // Invalid addresses are left out unless the file turns the filter off.
  params.Valid = cfg.Params.FilteringIncorrectValues ? "yes" : "";
  params.Domain = cfg.Params.FilteringNotAllowedDomains ? "allow" : "";
  params.Cause = std::move(cause);
  return params;
}

}  // namespace krel::task
