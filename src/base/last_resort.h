#pragma once

#include <functional>
#include <string_view>

namespace krel::base {

// Where a failure nobody else handled is reported: one line of text.
using LastResortReport = void (*)(std::string_view line);

// Runs `body`, the whole work of a process, so that no exception leaves main:
// one that escapes `body` is reported and turns into exit status 1, and one
// that would end the process from another thread (std::terminate) is
// reported before the process exits with status 1 instead of aborting.
int RunWithLastResort(const std::function<int()>& body, LastResortReport report);

}  // namespace krel::base
