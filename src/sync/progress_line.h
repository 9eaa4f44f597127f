#pragma once

#include <chrono>
#include <string>

#include "logger/settings.h"
#include "metrics/run_tally.h"

namespace krel::sync {

// Often enough to look alive, seldom enough that a terminal keeps up.
inline constexpr std::chrono::milliseconds kProgressRedrawInterval{100};

// One line on a terminal that a run keeps up to date while it goes: users
// read, packages built, packages sent. Shown only when `fd` is a terminal,
// so scripts and logs see nothing of it. Log lines written meanwhile appear
// above it. When it ends, its last text stays on the screen.
class ProgressLine : public logger::BottomLine {
 public:
  // `packages_verb` says what became of a package: "sent" or "written".
  ProgressLine(int fd, std::string packages_verb);
  ~ProgressLine() override;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Takes the run's latest counts; the screen follows at most every
  // kProgressRedrawInterval.
  void Update(const metrics::RunTally& tally);
  // The listener a run is given.
  metrics::TallyListener Listener();

  // Runs `fn`, which writes to the terminal, with the line taken away
  // meanwhile.
  void Above(const std::function<void()>& fn);

  void Erase() override;
  void Redraw() override;

 private:
  void Write(std::string_view bytes) const;

  int fd_;
  bool shown_;
  std::string verb_;
  std::string text_;
  std::chrono::steady_clock::time_point last_draw_{};
};

// The text of the line.
std::string ProgressText(const metrics::RunTally& tally, std::string_view packages_verb);

}  // namespace krel::sync
