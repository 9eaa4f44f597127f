// Files named on the command line or in the configuration that are not what
// they should be: devices, FIFOs, files far too large. Each must end the run
// with an error that names the file, never block, never exhaust the memory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_match.h"

namespace krel::task {
namespace {

using namespace krel::testing;
using namespace std::chrono_literals;

using krel::testing::Has;

// Every case starts the binary through here, so all of them share one deadline, and a hang comes
// back as timed_out in the result.
ProcessResult RunCli(const std::vector<std::string>& args) {
  ProcessOptions options = krel::testing::ConnectorOptions();
  // Long enough for any real failure; a run that blocks on a FIFO hits it.
  options.timeout = 20s;
  return RunProcess(ConnectorBinary(), args, options);
}

// A configuration whose secret files are the given paths.
std::string ConfigWith(const std::string& password_file, const std::string& key_file,
                       const std::string& token_file) {
  // Both addresses are port 1 on the loopback interface, so no case depends on an outside server.
  // The paths fill the placeholders in the order password, key, token; all three are plain
  // strings, so the compiler would not catch a swap. They go in unquoted and must be plain YAML
  // scalars.
  return fmt::format(
      "ldap:\n  url: 127.0.0.1\n  port: 1\n  user_dn: \"cn=reader\"\n  password_file: {}\n  base_dn: \"dc=x\"\n"
      "krel:\n  public_key_file: {}\n"
      "integration:\n  uri: http://127.0.0.1:1/upload\n  token_file: {}\n",
      password_file, key_file, token_file);
}

class InputFilesCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fifo_ = dir_.Dir().string() + "/fifo";
    // Opening a FIFO for reading normally blocks until a writer appears, and no test here ever
    // opens one for writing. A plain open in the binary would therefore hang until the deadline.
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    big_ = dir_.Dir().string() + "/big";
    // 1048577 bytes, one more than the limit of 1048576 that the expected error names. The unnamed
    // stream is destroyed at the end of the statement, which flushes and closes the file before
    // the binary reads it.
    std::ofstream(big_) << std::string(1024 * 1024 + 1, '#');
    secret_ = dir_.Write("secret", "s3cret\n", 0600);
  }

  TempDir dir_;
  std::string fifo_;
  std::string big_;
  std::string secret_;
};

TEST_F(InputFilesCliTest, ConfigurationThatIsNoRegularFileOrTooLargeIsRefused) {
  struct Case {
    std::string config;
    std::string error;
  };
  // The device and the FIFO are expected to fail at "open", by their type; the big file is a
  // regular file, so it opens and fails only at "read".
  const std::vector<Case> cases = {
      {"/dev/zero", "open /dev/zero: not a regular file"},
      {fifo_, "open " + fifo_ + ": not a regular file"},
      {big_, "read " + big_ + ": larger than the limit of 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    ProcessResult r = RunCli({"check-config", "-config", c.config});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Has(r.out, c.error)) << r.out;
  }
}

TEST_F(InputFilesCliTest, SecretFilesThatAreNoRegularFileOrTooLargeAreListed) {
  struct Case {
    std::string name;
    std::string password_file, key_file, token_file;
    std::string step;
    std::string path;
  };
  // 65537 bytes, one past 64 KiB. It is far smaller than the configuration file refused above, so
  // secrets are held to a tighter limit.
  const std::string huge_secret = dir_.Write("huge", std::string(64 * 1024 + 1, 'k'));
  // Each row spoils one of the three files and leaves the good secret in the other two, so the
  // step named in the output can be traced to the spoiled one.
  const std::vector<Case> cases = {
      {"password from a device", "/dev/zero", secret_, secret_, "GetLDAPCredentials", "/dev/zero"},
      {"key from a FIFO", secret_, fifo_, secret_, "GetKrelPubKey", fifo_},
      {"token from a FIFO", secret_, secret_, fifo_, "GetIntegrationAPI", fifo_},
      {"token far too large", secret_, secret_, huge_secret, "GetIntegrationAPI", huge_secret},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string config = dir_.Write("c.yml", ConfigWith(c.password_file, c.key_file, c.token_file));
    ProcessResult r = RunCli({"check-config", "-config", config});
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(Has(r.out, "config file is incorrect")) << r.out;
    EXPECT_TRUE(Has(r.out, "checkConfig." + c.step)) << r.out;
    EXPECT_TRUE(Has(r.out, c.path)) << r.out;
  }
}

TEST_F(InputFilesCliTest, UploadOfAFIFOIsRefusedWithoutBlocking) {
  // All three secret files are small regular files here, which leaves the -file argument as the
  // only FIFO in the run.
  const std::string config = dir_.Write("c.yml", ConfigWith(secret_, secret_, secret_));
  ProcessResult r = RunCli({"upload-file", "-config", config, "-file", fifo_});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.out, "open " + fifo_ + ": not a regular file")) << r.out;
}

}  // namespace
}  // namespace krel::task
