#pragma once

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace krel::testing {

// Options for a run of the built connector in `dir`: logging at debug level
// without time stamps, within a limit a read of the whole test domain keeps
// to. The trusted CA comes from ldap.ca_file alone: whatever the test's
// environment says about OpenSSL's roots is removed.
ProcessOptions ADRunOptions(const TempDir& dir);

// Runs the built connector in `dir` with `args` and ADRunOptions.
ProcessResult RunADConnector(const std::vector<std::string>& args, const TempDir& dir);

// The record lines of the packages get-users wrote in `dir` as <prefix>_1,
// _2, ...; a package that cannot be read adds a failure.
std::vector<std::string> WrittenPackageRecords(const TempDir& dir, const std::string& prefix);

// The end of a run's output and the DC's log, for the message of a failed
// run.
std::string ADRunReport(const ProcessResult& r, const std::string& dc_log_tail);

}  // namespace krel::testing
