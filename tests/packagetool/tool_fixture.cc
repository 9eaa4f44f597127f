/*
 * Makes the input for the package tool's tests and runs the built tool on it. Record lines pass
 * through the connector's own batching and sending code into one package, which can then be sealed
 * into an envelope. A failure while making input is thrown as std::runtime_error, so that a test
 * does not go on without it.
 */
#include "packagetool/tool_fixture.h"

#include <stdexcept>

#include "sync/batches.h"
#include "sync/packages.h"
#include "encrypt/encryptor.h"

namespace krel::packagetool {

testing::ProcessResult RunTool(const std::vector<std::string>& args, const testing::ProcessOptions& options) {
  return testing::RunProcess(PackageToolBinary(), args, options);
}

std::string MakePackage(const std::vector<std::string>& record_lines) {
  sync::BatchOptions options;
  // Limits well above what the tests add, to keep the records in one batch.
  options.upload_data_max_size = 409600;
  options.upload_data_max_records = 100000;
  sync::PackageOptions packages;
  packages.domains = {"pelloran.local"};
  packages.cause_sync = "tool-test";
  packages.created_at = util::ZonedTime::Now();
  auto processor = sync::Batches::ForRun(std::move(options));
  if (!processor) throw std::runtime_error(processor.error().Message());
  for (const std::string& line : record_lines) {
    if (base::Error err = processor->AddToBatch(line)) throw std::runtime_error(err.Message());
  }
  std::vector<std::string> made;
  metrics::RunTally tally;
  // The callback stands where an upload would: it keeps the package, and the empty error it
  // returns means success.
  base::Error err = sync::SendPackages(*processor, packages, tally, [&made](int, const std::string& package) {
    made.push_back(package);
    return base::Error();
  });
  if (err || made.size() != 1) throw std::runtime_error("the batches did not make one package");
  return made[0];
}

std::string Seal(const testing::TestKey& key, const std::string& message) {
  encrypt::Encryptor encryptor(key);
  auto envelope = encryptor.Encrypt(message);
  if (!envelope) throw std::runtime_error(envelope.error().Message());
  return *envelope;
}

const testing::TestKey& ToolKey() {
  // Generated on the first call and then kept, so an envelope and the private key written out for
  // it match.
  static testing::TestKey key = testing::GenerateRSAKey(2048);
  return key;
}

std::vector<std::string> AwkwardRecords() {
  return {
      "u1;ann@pelloran.local;Ann Lee;Engineer;active\n",
      "u2;bob@pelloran.local;Stone, Bob;Head of \"Ops\";blocked\n",
      "u3;zoe@pelloran.local;Zoë \x1b[31mRed;;deleted\n",
  };
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Without a final line feed, start ends up past the size and the loop stops.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace krel::packagetool
