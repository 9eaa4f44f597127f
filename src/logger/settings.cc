#include "logger/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "logger/parameterized.h"
#include "util/unique_fd.h"

namespace krel::logger {
namespace {

constexpr std::string_view kPlainLabels[] = {"[DEBU]", "[INFO]", "[ERRO]"};
constexpr std::string_view kColouredLabels[] = {
    "\x1b[1;34m[DEBU]\x1b[0m", "\x1b[0;32m[INFO]\x1b[0m", "\x1b[0;31m[ERRO]\x1b[0m"};

// Writes to a descriptor; a short write is continued so the line lands whole.
// A line that cannot be written (a full disk) is lost, not retried: the
// writer only counts it, and the first line it can write again comes after
// one that says how many were lost.
class FdWriter : public LineWriter {
 public:
  // Standard output, or another descriptor the writer does not own.
  explicit FdWriter(int fd) : fd_(fd) {}
  // A log file, closed with the writer.
  explicit FdWriter(util::UniqueFd owned) : fd_(owned.Raw()), owned_(std::move(owned)) {}
  void Write(std::string_view line) override {
    if (lost_ > 0 && !WriteAll(LostLinesNotice())) {
      ++lost_;
      return;
    }
    lost_ = 0;
    if (!WriteAll(line)) ++lost_;
  }

 private:
  // False when the descriptor did not take all of `bytes`.
  bool WriteAll(std::string_view bytes) {
    bool started = false;
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        last_error_ = n < 0 ? errno : ENOSPC;
        // Half a line is in: the notice starts a line of its own.
        if (started) partial_ = true;
        return false;
      }
      started = true;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    partial_ = false;
    return true;
  }

  std::string LostLinesNotice() const {
    std::string notice = Parameterized().FormatLine(
        kError, "logger", fmt::format("{} log lines could not be written and are lost: {}", lost_,
                                      std::strerror(last_error_)));
    return (partial_ ? "\n" : "") + notice + "\n";
  }

  int fd_;
  util::UniqueFd owned_;
  std::uint64_t lost_ = 0;  // lines not written since the last one that was
  int last_error_ = 0;      // why the last of them was not
  bool partial_ = false;    // the last write stopped inside a line
};

struct State {
  std::atomic<Level> level{kDebug};
  std::atomic<bool> hide_time{false};
  std::atomic<bool> cli_mode{false};
  std::mutex mu;  // guards the fields below and serialises every line
  std::string log_file;
  std::shared_ptr<LineWriter> writer = std::make_shared<FdWriter>(STDOUT_FILENO);
  bool file_open = false;
  bool journal_stream = false;  // standard output is the journal's stream
  BottomLine* bottom_line = nullptr;
};

State& S() {
  // Leaked on purpose: background tasks may still log while the process exits.
  static State* state = new State();
  return *state;
}

}  // namespace

std::expected<Level, LevelTextError> ParseLevel(std::string_view text) {
  std::string_view unsigned_part = text;
  if (unsigned_part.starts_with('+') || unsigned_part.starts_with('-')) unsigned_part.remove_prefix(1);
  // A second sign ("+-1") makes no integer, whatever from_chars would read.
  if (unsigned_part.empty() || unsigned_part.front() < '0' || unsigned_part.front() > '9') {
    return std::unexpected(LevelTextError::kNotAnInteger);
  }
  // from_chars reads a '-' of its own but no '+'.
  std::string_view number = text.starts_with('+') ? unsigned_part : text;
  long long value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value, 10);
  if (ec != std::errc() || end != number.data() + number.size()) {
    return std::unexpected(LevelTextError::kNotAnInteger);
  }
  if (value < kDebug || value > kError) return std::unexpected(LevelTextError::kOutOfRange);
  return static_cast<Level>(value);
}

void SetLevel(Level level) { S().level.store(level); }
Level GetLevel() { return S().level.load(); }
void SetHideTime(bool hide) { S().hide_time.store(hide); }
bool HideTime() { return S().hide_time.load(); }
void SetCLIMode(bool on) { S().cli_mode.store(on); }
bool CLIMode() { return S().cli_mode.load(); }

void SetLogFile(std::string path) {
  std::lock_guard lock(S().mu);
  S().log_file = std::move(path);
}

std::string LogFile() {
  std::lock_guard lock(S().mu);
  return S().log_file;
}

std::string_view Label(Level level) {
  if (level < kDebug || level > kError) return {};
  const auto& table = CLIMode() ? kColouredLabels : kPlainLabels;
  return table[level - kDebug];
}

void WriteToFile() {
  std::string path = LogFile();
  if (path.empty()) return;
  // A new log file is for root and its group only, whatever the umask; an
  // existing one keeps the mode the operator gave it.
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, kLogFileMode));
  if (fd.Valid()) {
    ::fchmod(fd.Raw(), kLogFileMode);
  } else if (errno == EEXIST) {
    fd = util::UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  }
  if (!fd.Valid()) {
    std::string reason = std::strerror(errno);
    Parameterized("logger").Error("can't open file for logs: open {}: {}", path, reason);
    return;
  }
  std::lock_guard lock(S().mu);
  S().writer = std::make_shared<FdWriter>(std::move(fd));
  S().file_open = true;
}

void Close() {
  std::lock_guard lock(S().mu);
  if (!S().file_open) return;
  S().writer = std::make_shared<FdWriter>(STDOUT_FILENO);
  S().file_open = false;
}

void WriteToStandardError() {
  std::lock_guard lock(S().mu);
  S().writer = std::make_shared<FdWriter>(STDERR_FILENO);
  S().file_open = false;
  S().journal_stream = false;
}

// The journal's priority of a level, as syslog numbers them.
std::string_view JournalPrefix(Level level) {
  switch (level) {
    case kError: return "<3>";
    case kInfo: return "<6>";
    default: return "<7>";
  }
}

void WriteLine(Level level, std::string_view line) {
  std::lock_guard lock(S().mu);
  if (S().bottom_line) S().bottom_line->Erase();
  if (S().journal_stream && !S().file_open) {
    std::string prefixed(JournalPrefix(level));
    prefixed += line;
    S().writer->Write(prefixed);
  } else {
    S().writer->Write(line);
  }
  if (S().bottom_line) S().bottom_line->Redraw();
}

bool NamesStream(std::string_view journal_stream, std::uint64_t device, std::uint64_t inode) {
  const std::size_t colon = journal_stream.find(':');
  if (colon == std::string_view::npos) return false;
  auto number = [](std::string_view text, std::uint64_t& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
  };
  std::uint64_t named_device = 0;
  std::uint64_t named_inode = 0;
  return number(journal_stream.substr(0, colon), named_device) &&
         number(journal_stream.substr(colon + 1), named_inode) && named_device == device && named_inode == inode;
}

void UseJournalPriorities() {
  const char* value = std::getenv("JOURNAL_STREAM");
  struct stat st {};
  if (value == nullptr || ::fstat(STDOUT_FILENO, &st) != 0) return;
  // Set only for the service's own process: a command it runs with its
  // output redirected inherits the variable but not the stream.
  if (!NamesStream(value, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino))) return;
  std::lock_guard lock(S().mu);
  S().journal_stream = true;
}

void SetBottomLine(BottomLine* line) {
  std::lock_guard lock(S().mu);
  S().bottom_line = line;
}

void UnderLineLock(const std::function<void()>& fn) {
  std::lock_guard lock(S().mu);
  fn();
}

void SetWriter(std::shared_ptr<LineWriter> writer) {
  std::lock_guard lock(S().mu);
  S().writer = writer ? std::move(writer) : std::make_shared<FdWriter>(STDOUT_FILENO);
  S().file_open = false;
  S().journal_stream = false;
}

void ResetForTest() {
  SetLevel(kDebug);
  SetHideTime(false);
  SetCLIMode(false);
  SetWriter(nullptr);
  SetLogFile("");
}

}  // namespace krel::logger
