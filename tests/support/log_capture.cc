/*
 * Puts an in-memory writer behind the logger and hands back what it collected. The sink's mutex
 * lets threads log while a test reads, and readers work on a copy.
 */
#include "support/log_capture.h"

#include <sstream>

namespace krel::testing {

class LogCapture::Sink : public logger::LineWriter {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    writes_.emplace_back(line);
  }
  std::vector<std::string> Writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> writes_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  logger::ResetForTest();
  logger::SetWriter(sink_);
}

LogCapture::~LogCapture() { logger::ResetForTest(); }

std::string LogCapture::Text() const {
  std::string out;
  for (const std::string& w : sink_->Writes()) out += w;
  return out;
}

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines;
  // Text adds no separators, so lines come from the newlines in the writes: "a\n" and "b\n" give
  // two lines.
  std::istringstream in(Text());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> LogCapture::Writes() const { return sink_->Writes(); }

}  // namespace krel::testing
