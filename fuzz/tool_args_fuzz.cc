// krel-package-tool's command line: the words are split by a flag set that
// holds every flag of its subcommands, and the -listen and -format values are
// read as receive and inspect read them. Input: the words, separated by NUL
// bytes; the positional file is allowed when the first byte is odd.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "packagetool/args.h"
#include "packagetool/listen_address.h"
#include "packagetool/package_report.h"

namespace {

using krel::fuzz::Check;

krel::packagetool::FlagSpec EveryFlag(bool positional) {
  return {.with_value = {"format", "in", "key", "out", "listen", "token-file", "max-packages"},
          .switches = {"allow-remote"},
          .positional = positional};
}

// The address the receiver prints must read back as the one it listens on.
void CheckListenAddress(const std::string& text) {
  auto address = krel::packagetool::ParseListenAddress(text);
  if (!address) return;
  Check(address->port >= 0 && address->port <= 65535, "-listen accepted a port outside 0..65535");
  const std::string url = address->URL(address->port);
  const std::string prefix = "http://";
  Check(url.starts_with(prefix), "the listen URL does not start with http://");
  auto again = krel::packagetool::ParseListenAddress(url.substr(prefix.size()));
  Check(again.has_value(), "the listen URL does not read back as an address");
  Check(again->host == address->host && again->port == address->port,
        "the listen URL reads back as another address");
  (void)address->IsLoopback();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool positional = (data[0] & 1) != 0;
  const std::vector<std::string> words = krel::fuzz::Split(krel::fuzz::AsText(data + 1, size - 1), '\0');
  (void)krel::packagetool::CommandWord(words);
  auto args = krel::packagetool::ParseToolArgs(words, EveryFlag(positional));
  if (!args) return 0;
  Check(positional || !args->positional, "a positional word was taken where none is allowed");
  if (auto listen = args->Value("listen")) CheckListenAddress(*listen);
  if (auto format = args->Value("format")) (void)krel::packagetool::ParseRecordFormat(*format);
  return 0;
}
