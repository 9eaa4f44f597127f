#pragma once

#include <map>
#include <string>
#include <string_view>

namespace krel::testing {

// What the directory fixtures' scripts (scripts/lib/samba-ad-dc.sh,
// scripts/lib/ds389.sh) leave for the tests, and small text helpers for
// reading their files.

// DIR/state: key=value lines (state, reason, pid, manifest, log).
std::map<std::string, std::string> ReadFixtureState(const std::string& path);

// The last `count` lines of the file at `path`, each ending in a line feed.
std::string LastLines(const std::string& path, int count);

// The first line of the file at `path`, without its line feed (a password file).
std::string FirstLine(const std::string& path);

// The process `pid_text` runs and has not ended (a zombie has).
bool ProcessRunning(const std::string& pid_text);

// Replaces every `from` in `text` and says how many there were.
int ReplaceAll(std::string& text, std::string_view from, std::string_view to);

// Edits a configuration a test wrote from a documented example, for the
// cases that differ from it: replaces every `from` (which must occur: a
// failure is added otherwise) with `to` in the file at `path`.
void EditConfig(const std::string& path, std::string_view from, std::string_view to);

}  // namespace krel::testing
