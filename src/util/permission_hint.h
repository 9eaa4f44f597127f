#pragma once

#include <string>

namespace krel::util {

// What to tell a user whom the system refused `path` (EACCES): whose it is
// and how to go on as that user. The connector's files and socket are
// root's, so the usual answer is sudo, with `command` as the example
// ("sudo krel-ad-connector status") when one is given.
std::string PermissionDeniedHint(const std::string& path, const std::string& what, const std::string& command);

}  // namespace krel::util
