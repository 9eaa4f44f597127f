#pragma once

#include <string>

namespace krel::testing {

// Writes a keytab at `path` (mode 0600) with one random AES-256 key for
// `principal` ("name@REALM"), as kvno `kvno`: a keytab of the right form
// whose key no KDC knows. Empty on success, otherwise what failed.
std::string WriteRandomKeytab(const std::string& path, const std::string& principal, int kvno = 1);

}  // namespace krel::testing
