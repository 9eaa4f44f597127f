/*
 * Runs a child program with its standard output and standard error captured, and reports how it
 * ended. The constructor spawns the child and keeps the reading ends; Pump moves whatever is ready
 * into result_. WaitForOutput and Wait both loop over Pump, so text read while waiting for a
 * marker is still part of the final result. Wait reads until both streams close or the time runs
 * out and reaps the child afterwards, because a child blocked on a full pipe could not exit.
 */
#include "support/process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <stdexcept>

extern char** environ;

namespace krel::testing {
namespace {

// Lays options.env over the environment of this process. The map holds one value per name, so an
// override replaces the inherited entry instead of standing beside it.
std::vector<std::string> BuildEnvironment(const ProcessOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=', so a value may hold more of them: "A=b=c" gives the name A and the
    // value "b=c".
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// A pseudo-terminal as a pair like pipe2's: [0] the side this process
// reads, [1] the terminal the child writes to.
bool OpenTerminal(int ends[2]) {
  // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal. O_CLOEXEC
  // matches the pipes: the child keeps just the copy that dup2 makes.
  const int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller < 0) return false;
  const char* name = (::grantpt(controller) == 0 && ::unlockpt(controller) == 0) ? ::ptsname(controller) : nullptr;
  const int terminal = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (terminal < 0) {
    ::close(controller);
    return false;
  }
  ends[0] = controller;
  ends[1] = terminal;
  return true;
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const ProcessOptions& options)
    : timeout_(options.timeout) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (options.stderr_terminal) {
    if (!OpenTerminal(err_pipe)) throw std::runtime_error("pseudo-terminal failed");
  } else if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lose close-on-exec while the originals close at exec. A writing end
  // left open in the child under another number would delay the end of file that Pump waits for.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  // The child starts with default signal dispositions and an empty mask, as
  // it would from a shell, whatever this test process has set up.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_s;
  argv_s.push_back(program);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_s, and those of envp into env_s. Both vectors must be complete
  // before this and stay unchanged until posix_spawn returns, as growing them could move the
  // strings.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  ProcessOptions with_stream = options;
  if (options.journal_stream) {
    struct stat st {};
    if (::fstat(out_pipe[1], &st) != 0) throw std::runtime_error("fstat of the output pipe failed");
    // The value can be made only now that the pipe exists, and goes into a copy because options is
    // const. Device 14 and inode 5021 give "14:5021".
    with_stream.env["JOURNAL_STREAM"] = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  std::vector<std::string> env_s = BuildEnvironment(with_stream);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // This process has just closed its writing ends. Had it kept them, the pipes would stay open
  // after the child's exit and no read would report end of file.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
}

Process::~Process() {
  // Once Wait has reaped the child, its number may belong to another process, so it must not be
  // signalled again. Otherwise waitpid follows the kill, to leave no zombie.
  if (!waited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// Waits for either stream and reads at most once from each. True doesn't mean that data came: a
// poll that timed out or was interrupted gives true as well, so callers keep their own deadline.
bool Process::Pump(std::chrono::milliseconds timeout) {
  // poll ignores a negative descriptor, so a closed stream keeps its slot and the indexes below
  // still match.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  int open_count = (out_fd_ >= 0) + (err_fd_ >= 0);
  if (open_count == 0) return false;
  int n = ::poll(fds, 2, static_cast<int>(timeout.count()));
  if (n <= 0) return true;
  int* fd_refs[2] = {&out_fd_, &err_fd_};
  std::string* sinks[2] = {&result_.out, &result_.err};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buf[65536];
    ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
    // A pipe ends with r == 0, while a pseudo-terminal on Linux fails with EIO once its other side
    // is closed; both close the stream here. After EINTR it stays open for the next call.
    if (r > 0) {
      sinks[i]->append(buf, static_cast<std::size_t>(r));
    } else if (r == 0 || errno != EINTR) {
      ::close(*fd_refs[i]);
      *fd_refs[i] = -1;
    }
  }
  return true;
}

// Searches all output since the start, so text read earlier succeeds at once and text split over
// two reads is still found.
bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (result_.out.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // With both streams closed nothing more can come, so the last search decides without waiting
    // for the deadline.
    if (!Pump(std::min(left, std::chrono::milliseconds(100)))) return result_.out.find(text) != std::string::npos;
  }
  return true;
}

void Process::Signal(int signo) const { ::kill(pid_, signo); }

// The child's peak resident memory so far, from /proc; 0 once it is gone.
long PeakRssKib(int pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return 0;
  long kib = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // An exited child that is not yet reaped has a status file without this line, which gives 0;
    // Wait takes the maximum, so such a sample does no harm.
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// The loop follows the streams, not the child: a grandchild that inherited them keeps it running
// after the child's exit, up to the timeout.
ProcessResult Process::Wait() {
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  while (Pump(std::chrono::milliseconds(100))) {
    // rusage's peak would count the parent's memory that a spawned child
    // shares until it execs; the high-water mark of the running program
    // is what a benchmark wants.
    result_.max_rss_kib = std::max(result_.max_rss_kib, PeakRssKib(pid_));
    if (std::chrono::steady_clock::now() > deadline) {
      result_.timed_out = true;
      ::kill(pid_, SIGKILL);
      break;
    }
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid_, &status, 0, &usage);
  result_.user_seconds = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
  result_.system_seconds = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
  waited_ = true;
  // After a signal exit_code keeps its -1. A child killed at the timeout thus shows timed_out, -1
  // and term_signal 9.
  if (WIFEXITED(status)) {
    result_.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_.term_signal = WTERMSIG(status);
  }
  return result_;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  Process p(program, args, options);
  return p.Wait();
}

std::string ConnectorBinary() { return KREL_BINARY_PATH; }
std::string PackageToolBinary() { return KREL_PACKAGE_TOOL_PATH; }

ProcessOptions ConnectorOptions() {
  ProcessOptions options;
  options.env = {{"LOG_LEVEL", std::nullopt},
                 {"CLI_MODE", std::nullopt},
                 {"DEV_MODE", std::nullopt},
                 {"LOGGING_WITHOUT_TIME", "1"}};
  return options;
}

}  // namespace krel::testing
