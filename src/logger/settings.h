#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace krel::logger {

using Level = std::int8_t;
inline constexpr Level kDebug = -1;
inline constexpr Level kInfo = 0;
inline constexpr Level kError = 1;

// Where whole lines go. Implementations write each line in one piece.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  virtual void Write(std::string_view line) = 0;
};

// Why a text names no level.
enum class LevelTextError {
  kNotAnInteger,  // not a decimal integer with at most one sign, or too long for one
  kOutOfRange,    // an integer, but not one of the levels above
};

// A level written as text (LOG_LEVEL, -log-level): a decimal integer with at
// most one sign, "+1" and "-1" alike.
std::expected<Level, LevelTextError> ParseLevel(std::string_view text);

// Process-wide settings, written by start-up before any command runs and only
// read afterwards.
void SetLevel(Level level);
Level GetLevel();
void SetHideTime(bool hide);
bool HideTime();
// CLI mode swaps the level labels for coloured ones.
void SetCLIMode(bool on);
bool CLIMode();
void SetLogFile(std::string path);
// The mode of a log file the process creates.
inline constexpr unsigned kLogFileMode = 0640;
std::string LogFile();

// The label of a level under the current mode; empty for an unknown level.
std::string_view Label(Level level);

// Opens the configured log file (append, created 0666 before umask) and sends
// every later line there. Without a path, or when the file cannot be opened,
// lines stay on standard output; the failure is logged there.
void WriteToFile();
// Closes the log file, if one is open; lines go to standard output again.
void Close();
// Sends every later line to standard error, for a command whose standard
// output must carry its result alone; WriteToFile still moves them to the
// log file. Lines there carry no journal priority.
void WriteToStandardError();

// Writes one whole line of `level` through the current writer.
void WriteLine(Level level, std::string_view line);

// Under systemd, standard output is often a stream to the journal, which
// reads a "<N>" at the start of a line as its syslog priority. When the
// environment's JOURNAL_STREAM ("DEVICE:INODE") names the file standard
// output is, lines written there from now on carry their level's priority:
// "<3>" error, "<6>" info, "<7>" debug. Lines in a log file never do.
void UseJournalPriorities();
// Whether `journal_stream`, a JOURNAL_STREAM value, names the file whose
// device and inode are given.
bool NamesStream(std::string_view journal_stream, std::uint64_t device, std::uint64_t inode);

// A line kept below the log lines on a terminal, such as a run's progress.
class BottomLine {
 public:
  virtual ~BottomLine() = default;
  // Takes the line off the screen, so that a log line takes its place.
  virtual void Erase() = 0;
  // Puts the line back below the last log line.
  virtual void Redraw() = 0;
};

// While a bottom line is set, every log line is written with it erased
// first and redrawn after. nullptr: none.
void SetBottomLine(BottomLine* line);
// Runs `fn` under the lock that serialises log lines, so that what it
// writes to the terminal never lands inside a log line.
void UnderLineLock(const std::function<void()>& fn);

// Seam for tests: replaces the line writer; nullptr restores standard output.
void SetWriter(std::shared_ptr<LineWriter> writer);
// Seam for tests: every setting back to its start value.
void ResetForTest();

}  // namespace krel::logger
