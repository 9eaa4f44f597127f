#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"

namespace krel::packagetool {

// Each subcommand gets all words after the program name (its own name
// first) and writes its results to `out`; a returned error ends the tool
// with status 1 and its text on standard error.

// decrypt -key private.pem -in ENVELOPE [-out PACKAGE]
base::Error RunDecrypt(const std::vector<std::string>& words, std::ostream& out);
// inspect [-format table|csv] [-key private.pem] [-in PACKAGE | PACKAGE]
base::Error RunInspect(const std::vector<std::string>& words, std::ostream& out);
// receive -key private.pem -out DIR [-listen HOST:PORT] [-allow-remote]
//         [-token-file FILE] [-max-packages N]
base::Error RunReceive(const std::vector<std::string>& words, std::ostream& out);

}  // namespace krel::packagetool
