#pragma once

#include <chrono>
#include <string>

namespace krel::util {

// A time limit as error texts give it: "10 s", "0.25 s".
std::string DurationText(std::chrono::milliseconds d);

}  // namespace krel::util
