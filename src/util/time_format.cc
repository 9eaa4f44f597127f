#include "util/time_format.h"

#include <ctime>
#include <cstdlib>

#include <fmt/format.h>

namespace krel::util {
namespace {

std::string Format(std::chrono::system_clock::time_point t, bool with_fraction) {
  using namespace std::chrono;
  auto secs = time_point_cast<seconds>(t);
  if (secs > t) secs -= seconds(1);  // floor for times before the epoch
  long long nanos = duration_cast<nanoseconds>(t - secs).count();
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm local{};
  localtime_r(&tt, &local);

  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                local.tm_sec);
  if (with_fraction && nanos != 0) {
    std::string frac = fmt::format("{:09d}", nanos);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  long offset = local.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
  } else {
    char sign = offset < 0 ? '-' : '+';
    offset = std::labs(offset);
    out += fmt::format("{}{:02d}:{:02d}", sign, offset / 3600, (offset % 3600) / 60);
  }
  return out;
}

}  // namespace

std::string FormatRFC3339(std::chrono::system_clock::time_point t) { return Format(t, false); }

std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t) { return Format(t, true); }

}  // namespace krel::util
