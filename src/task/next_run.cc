/*
 * Forecasts the next run of the task `full` and keeps a metrics recorder informed of it. The
 * wrapped job publishes a fresh forecast whenever it has finished, so the recorded time moves on
 * with the runs.
 */
#include "task/next_run.h"

#include <utility>

#include "task/schedule_forecast.h"
#include "util/text_trim.h"

namespace krel::task {
namespace {

constexpr std::string_view kSyncTask = "full";

// The lines whose last field names the task the service runs.
std::vector<std::string> SyncLines(const std::vector<std::string>& schedules) {
  std::vector<std::string> out;
  for (const std::string& line : schedules) {
    const std::string_view trimmed = util::TrimSpace(line);
    // The line is trimmed first, since a blank at its end would leave an empty last field. `a b
    // full` matches; a line of one word has no blank and is skipped.
    const std::size_t blank = trimmed.find_last_of(" \t");
    if (blank != std::string_view::npos && trimmed.substr(blank + 1) == kSyncTask) out.push_back(line);
  }
  return out;
}

}  // namespace

std::optional<scheduler::TimePoint> NextSyncRun(const std::vector<std::string>& schedules, scheduler::TimePoint now) {
  const std::vector<std::string> lines = SyncLines(schedules);
  if (lines.empty()) return std::nullopt;
  auto next = listSchedule(lines, 1, now);
  // A failed forecast counts as no coming run.
  if (!next || next->empty()) return std::nullopt;
  return next->front();
}

scheduler::Executor PublishingNextRun(scheduler::Executor job, metrics::RunRecorder* recorder,
                                      std::vector<std::string> schedules) {
  if (!recorder) return job;
  // The schedules are owned by the closure, but the recorder is a plain pointer and must outlive
  // the returned job.
  auto publish = [recorder, schedules = std::move(schedules)] {
    recorder->SetNextRun(NextSyncRun(schedules, std::chrono::system_clock::now()));
  };
  publish();
  return [job = std::move(job), publish = std::move(publish)] {
    // The result is kept so that publishing comes after the run and a failed job still reports its
    // failure.
    const bool ok = job();
    publish();
    return ok;
  };
}

}  // namespace krel::task
