/*
 * Clears the process's dumpable flag and turns a refusal into an Error carrying errno's text.
 */
#include "base/core_dumps.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>

namespace krel::base {

base::Error ForbidCoreDumps() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return base::Errorf("prctl(PR_SET_DUMPABLE): {}", std::strerror(errno));
  return {};
}

}  // namespace krel::base
