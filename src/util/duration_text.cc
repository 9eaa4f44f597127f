/*
 * Writes milliseconds as seconds with up to six significant digits: 1500 gives "1.5 s".
 */
#include "util/duration_text.h"

#include <fmt/format.h>

namespace krel::util {

std::string DurationText(std::chrono::milliseconds d) {
  return fmt::format("{:g} s", std::chrono::duration<double>(d).count());
}

}  // namespace krel::util
