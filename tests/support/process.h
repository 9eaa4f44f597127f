#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace krel::testing {

// What a finished child process left behind.
struct ProcessResult {
  int exit_code = -1;   // -1 when ended by a signal
  int term_signal = 0;  // the signal that ended it, if any
  std::string out;      // standard output
  std::string err;      // standard error
  bool timed_out = false;
  double user_seconds = 0;    // CPU time of the child
  double system_seconds = 0;
  long max_rss_kib = 0;       // its peak resident memory, sampled while it runs
};

struct ProcessOptions {
  // Added to (or, with an empty value, removed from) the test's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;
  std::chrono::milliseconds timeout{60000};
  // Standard error is a pseudo-terminal instead of a pipe, as it is for a
  // person at a shell; what is written there is captured all the same (with
  // the terminal's "\r\n" for every newline).
  bool stderr_terminal = false;
  // JOURNAL_STREAM names the standard output pipe ("DEVICE:INODE"), as
  // systemd sets it for a service whose output goes to the journal.
  bool journal_stream = false;
};

// A child process with its output captured through pipes. It is killed when
// the object goes, so a failing test never leaves one behind.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  // Reads output until standard output holds `text` or the time runs out.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  // Standard output read so far (by WaitForOutput).
  const std::string& Output() const { return result_.out; }
  void Signal(int signo) const;
  // Reads output until the child exits (killed after the option's timeout).
  ProcessResult Wait();

 private:
  bool Pump(std::chrono::milliseconds timeout);  // false when both pipes closed

  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::chrono::milliseconds timeout_;
  ProcessResult result_;
  bool waited_ = false;
};

// Starts `program` and waits for it.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// The connector binary built beside the tests.
std::string ConnectorBinary();
// The package tool built beside the tests.
std::string PackageToolBinary();

// Options for a run of the connector that the test's own environment cannot
// sway: its switches (LOG_LEVEL, CLI_MODE, DEV_MODE) unset, and log lines
// without time stamps, so that they can be compared as text.
ProcessOptions ConnectorOptions();

}  // namespace krel::testing
