/*
 * Keeps the counted runs, their text file and the optional endpoint together. Start reads the old
 * text file first and seeds the series with the last success found there; only then may it open
 * the endpoint, and it writes no file itself. After that, each update changes the series and
 * rewrites the whole file under one lock.
 */
#include "metrics/run_recorder.h"

#include "util/atomic_write.h"
#include "util/read_file.h"

namespace krel::metrics {
namespace {

// When a run last succeeded according to the text file at `path`; none when
// there is no such file or it does not say.
std::optional<double> RememberedLastSuccess(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto text = util::ReadFileUpTo(path, kTextfileReadLimit);
  // The outer test is for a read that failed, the inner one for a read that gave no text. Both
  // count as no remembered success, so neither stops Start.
  if (!text || !*text) return std::nullopt;
  return SampleValue(**text, kLastSuccessMetric);
}

}  // namespace

base::Result<std::unique_ptr<RunRecorder>> RunRecorder::Start(const config::Metrics& settings, bool serve) {
  std::unique_ptr<RunRecorder> recorder(
      new RunRecorder(settings.textfile, RememberedLastSuccess(settings.textfile)));
  // Without `serve` or an address, endpoint_ stays null and only the text file is kept.
  if (serve && settings.listen) {
    auto endpoint = MetricsEndpoint::Listen(*settings.listen, recorder->series_.Collectable());
    if (!endpoint) return base::Fail(endpoint.error());
    recorder->endpoint_ = std::move(*endpoint);
    recorder->log_.Info("serving /metrics on {}", settings.listen->Address());
  }
  return recorder;
}

void RunRecorder::RunStarted() {
  std::lock_guard lock(record_mu_);
  series_.RunStarted();
  WriteTextfile();
}

void RunRecorder::Record(const RunReport& report) {
  std::lock_guard lock(record_mu_);
  series_.Record(report);
  WriteTextfile();
}

void RunRecorder::SetNextRun(std::optional<std::chrono::system_clock::time_point> next) {
  std::lock_guard lock(record_mu_);
  series_.SetNextRun(next);
  WriteTextfile();
}

void RunRecorder::WriteTextfile() {
  if (textfile_.empty()) return;
  if (base::Error err =
          util::WriteFileAtomically(textfile_, series_.Text(), kTextfileMode, kTextfileDirectoryMode)) {
    log_.Named("WriteTextfile").Error(err.Message());
  }
}

}  // namespace krel::metrics
