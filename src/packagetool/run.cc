/*
 * Turns the tool's words into one subcommand call and its exit status. A single table holds the
 * name, handler and help text of the subcommands other than help, and both the help output and the
 * dispatch loop walk it. Help is answered first and an absent command is turned away before the
 * lookup. The chosen handler writes its results to the output stream and hands back an error,
 * which becomes one line on the error stream.
 */
#include "packagetool/run.h"

#include <functional>

#include "packagetool/args.h"
#include "packagetool/commands.h"
#include "packagetool/printable.h"

namespace krel::packagetool {
namespace {

constexpr const char* kProgram = "krel-package-tool";

struct Command {
  const char* name;
  std::function<base::Error(const std::vector<std::string>&, std::ostream&)> run;
  const char* usage;
};

// A new row here is enough for both dispatch and help. The table is built on the first call and
// shared from then on, so the returned reference outlives the call.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"decrypt", RunDecrypt,
       "decrypt -key PRIVATE.pem -in ENVELOPE [-out PACKAGE]\n"
       "      Opens an envelope made by the connector and writes the package\n"
       "      (to standard output when -out is absent or \"-\"; -in - reads standard input)."},
      {"inspect", RunInspect,
       "inspect [-format table|csv] [-key PRIVATE.pem] [-in PACKAGE | PACKAGE]\n"
       "      Shows a package: header bytes, metadata, record count and the records as a\n"
       "      table; -format csv writes the records alone as CSV. -key opens an envelope first.\n"
       "      Without a file, or with \"-\", reads standard input."},
      {"receive", RunReceive,
       "receive -key PRIVATE.pem -out DIR [-listen HOST:PORT] [-allow-remote]\n"
       "        [-token-file FILE] [-max-packages N]\n"
       "      Serves the connector's upload and connection check on 127.0.0.1 (a free port\n"
       "      by default), stores each uploaded package in DIR and prints one line for it.\n"
       "      The token comes from -token-file or KREL_RECEIVE_TOKEN. Stops on SIGINT or\n"
       "      SIGTERM, or after N packages."},
  };
  return commands;
}

void WriteHelp(std::ostream& out) {
  out << "Usage: " << kProgram << " COMMAND [-flag value]...\n\nCommands:\n";
  for (const Command& c : Commands()) out << "  " << c.usage << "\n";
  out << "  help\n      Shows this text.\n";
}

}  // namespace

int Run(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  const std::string command = CommandWord(words);
  if (command == "help" || command == "-help" || command == "--help" || command == "-h") {
    WriteHelp(out);
    return 0;
  }
  if (command.empty()) {
    err << kProgram << ": no command given; see " << kProgram << " help\n";
    return 1;
  }
  for (const Command& c : Commands()) {
    if (command != c.name) continue;
    // The handler gets the whole word list, not just the part after the command word.
    base::Error error = c.run(words, out);
    // Flushed before the error line is written, so partial results come out ahead of it.
    out.flush();
    if (!error) return 0;
    err << kProgram << " " << c.name << ": " << error.Message() << '\n';
    return 1;
  }
  err << kProgram << ": unknown command [" << Printable(command) << "]; see " << kProgram << " help\n";
  return 1;
}

}  // namespace krel::packagetool
