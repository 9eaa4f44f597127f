#include "sync/progress_line.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace krel::sync {
namespace {

// Back to the start of the line and clear it.
constexpr std::string_view kClearLine = "\r\x1b[K";

}  // namespace

std::string ProgressText(const metrics::RunTally& tally, std::string_view packages_verb) {
  return fmt::format("users read: {}, packages built: {}, packages {}: {}", tally.users_read, tally.packages_built,
                     packages_verb, tally.packages_sent);
}

ProgressLine::ProgressLine(int fd, std::string packages_verb)
    : fd_(fd), shown_(::isatty(fd) == 1), verb_(std::move(packages_verb)) {
  if (shown_) logger::SetBottomLine(this);
}

ProgressLine::~ProgressLine() {
  if (!shown_) return;
  logger::SetBottomLine(nullptr);
  // The final counts stay on the screen, with the line ended.
  logger::UnderLineLock([this] {
    if (!text_.empty()) Write(std::string(kClearLine) + text_ + "\n");
  });
}

void ProgressLine::Update(const metrics::RunTally& tally) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  logger::UnderLineLock([&] {
    text_ = ProgressText(tally, verb_);
    if (now - last_draw_ < kProgressRedrawInterval) return;
    last_draw_ = now;
    Redraw();
  });
}

metrics::TallyListener ProgressLine::Listener() {
  return [this](const metrics::RunTally& tally) { Update(tally); };
}

void ProgressLine::Above(const std::function<void()>& fn) {
  if (!shown_) {
    fn();
    return;
  }
  logger::UnderLineLock([&] {
    Erase();
    fn();
    Redraw();
  });
}

void ProgressLine::Erase() {
  if (!text_.empty()) Write(kClearLine);
}

void ProgressLine::Redraw() {
  if (!text_.empty()) Write(std::string(kClearLine) + text_);
}

void ProgressLine::Write(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A terminal that cannot take the line is not worth failing a run for.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace krel::sync
