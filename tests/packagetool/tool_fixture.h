#pragma once

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "support/text_match.h"

namespace krel::packagetool {

using krel::testing::PackageToolBinary;

// Runs the package tool with `args` and waits for it.
testing::ProcessResult RunTool(const std::vector<std::string>& args,
                               const testing::ProcessOptions& options = {});

// A real package as the connector makes it (one batch, no encryption) from
// record lines that each end in a line feed.
std::string MakePackage(const std::vector<std::string>& record_lines);

// `message` sealed for the public half of `key` by the connector's own
// encryptor.
std::string Seal(const testing::TestKey& key, const std::string& message);

// A 2048-bit key pair shared by the tests of one process.
const testing::TestKey& ToolKey();

// A package whose record fields need CSV quoting and terminal escaping.
std::vector<std::string> AwkwardRecords();

using krel::testing::Has;
// The lines of `text` (without line feeds); a last line without one counts.
std::vector<std::string> Lines(const std::string& text);

}  // namespace krel::packagetool
