#pragma once

#include <string>

namespace krel::status {

// What to do when `status` may not open the service's socket at `path`
// (EACCES): whose socket it is and how to ask as that user. The service runs
// as root, so the usual answer is sudo.
std::string PermissionDeniedHint(const std::string& path);

}  // namespace krel::status
