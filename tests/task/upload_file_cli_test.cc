// upload-file end to end: the built binary against a fake integration API
// that opens the envelope with the private half of the configured key.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "encrypt/envelope_open.h"
#include "support/connector_config.h"
#include "support/fake_integration_api.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "support/text_match.h"

namespace krel::task {
namespace {

using namespace krel::testing;

constexpr const char* kUploadToken = "upload-token-5d1e0b93a7";
constexpr std::size_t kLimit = 4194304;

using krel::testing::Has;

// Bytes that are not all alike, so that a shifted or cut upload cannot pass
// for the original.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return bytes;
}

// The one file part of the only request, opened.
std::string UploadedBytes(const FakeIntegrationAPI& api) {
  auto reqs = api.Requests();
  if (reqs.size() != 1 || reqs[0].parts.size() != 1) return "<not one request with one part>";
  const auto& opened = reqs[0].parts[0].opened;
  if (!opened) return "<not opened>";
  if (!opened->has_value()) return "<" + opened->error().Message() + ">";
  return **opened;
}

class UploadFileCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.ldap_port = 389;
    config_.user_dn = "cn=reader,dc=pelloran,dc=local";
    config_.password = "ldap-password-never-used";
    config_.base_dn = "dc=pelloran,dc=local";
    config_.key = SharedRSAKey();
    config_.extra = "integration:\n  uri: " + api_.URL("/api/upload") + "\n  token: " + kUploadToken + "\n";
    TestKey key = SharedRSAKey();
    api_.SetEnvelopeOpener(
        [key](std::string_view bytes) { return encrypt::OpenEnvelope(key.get(), bytes); });
  }

  // Runs at the debug level, so that every line the command can log shows.
  ProcessResult Upload(const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"upload-file", "-config", config_.Write(dir_)};
    args.insert(args.end(), flags.begin(), flags.end());
    ProcessOptions options;
    options.env = {{"LOGGING_WITHOUT_TIME", "1"}, {"LOG_LEVEL", "-1"}, {"CLI_MODE", std::nullopt}};
    ProcessResult r = RunProcess(ConnectorBinary(), args, options);
    EXPECT_FALSE(Has(r.out + r.err, kUploadToken)) << r.out << r.err;
    return r;
  }

  TempDir dir_;
  FakeIntegrationAPI api_;
  ConnectorConfig config_;
};

TEST_F(UploadFileCliTest, SendsTheFileUnchangedAsPartZero) {
  static constexpr char kHead[] = "id;email\r\n\0\xff--boundary?\n";
  const std::string bytes = std::string(kHead, sizeof kHead - 1) + "user1;user1@pelloran.local\n";
  const std::string path = dir_.Write("users-2026.csv", bytes);
  api_.SetDefaultAnswer(Answer{200, R"({"Status":"queued <batch & 7>","extra":1})"});

  ProcessResult r = Upload({"-file", path});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The reply, as JSON safe to embed in HTML.
  EXPECT_TRUE(Has(r.out, "[INFO] uploadFile.success: [file-name:" + path +
                             R"(] {"status":"queued \u003cbatch \u0026 7\u003e"})"))
      << r.out;

  auto reqs = api_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/upload");
  EXPECT_EQ(reqs[0].Header("X-Client-Access-Token"), kUploadToken);
  ASSERT_EQ(reqs[0].parts.size(), 1u);
  const RecordedPart& part = reqs[0].parts[0];
  EXPECT_EQ(part.field, "data");
  EXPECT_EQ(part.file_name, "0");
  EXPECT_EQ(part.content_type, "application/octet-stream");
  EXPECT_NE(part.bytes, bytes);  // encrypted on the way
  ASSERT_TRUE(part.opened.has_value());
  ASSERT_TRUE(part.opened->has_value()) << part.opened->error().Message();
  EXPECT_EQ(**part.opened, bytes);
}

TEST_F(UploadFileCliTest, SizeLimit) {
  const std::string largest = Pattern(kLimit);
  ProcessResult ok = Upload({"-file", dir_.Write("largest", largest)});
  ASSERT_EQ(ok.exit_code, 0) << ok.out;
  EXPECT_TRUE(UploadedBytes(api_) == largest);

  // Refused on the size the file system reports: nothing read, nothing sent.
  ProcessResult big = Upload({"-file", dir_.Write("too-big", Pattern(kLimit + 1))});
  EXPECT_EQ(big.exit_code, 1);
  EXPECT_TRUE(Has(big.out, "[ERRO] uploadFile.checkFileSize: file size exceeded\n")) << big.out;
  EXPECT_FALSE(Has(big.out, "ReadFile")) << big.out;

  // A size beyond 32 bits; the file is sparse, so it costs no disk.
  const std::string huge = dir_.Write("huge", "");
  ASSERT_EQ(::truncate(huge.c_str(), 1LL << 32), 0);
  ProcessResult h = Upload({"-file", huge});
  EXPECT_EQ(h.exit_code, 1);
  EXPECT_TRUE(Has(h.out, "[ERRO] uploadFile.checkSizeFile: check size file: file size has more handleable limits\n"))
      << h.out;

  // A device reports no size at all, yet never ends: only regular files are
  // read.
  ProcessResult zero = Upload({"-file", "/dev/zero"});
  EXPECT_EQ(zero.exit_code, 1);
  EXPECT_TRUE(Has(zero.out, "[ERRO] uploadFile.checkSizeFile: check size file: open /dev/zero: not a regular file\n"))
      << zero.out;

  EXPECT_EQ(api_.RequestCount(), 1u);
}

TEST_F(UploadFileCliTest, FailuresBeforeTheUpload) {
  const std::string missing = dir_.File("no-such-file");
  struct Case {
    std::vector<std::string> flags;
    std::string line;
  };
  const Case cases[] = {
      {{}, "[ERRO] UploadFile.provider.GetFlagStr: -file flag not set\n"},
      {{"-file"}, "[ERRO] UploadFile.provider.GetFlagStr: -file flag not set value\n"},
      {{"-file", "a", "b"}, "[ERRO] UploadFile.provider.GetFlagStr: -file flag has more than one value\n"},
      {{"-file", missing},
       "[ERRO] uploadFile.checkSizeFile: check size file: open " + missing + ": No such file or directory\n"},
      {{"-file", dir_.Dir().string()}, "[ERRO] uploadFile.ReadFile: read " + dir_.Dir().string() + ": Is a directory\n"},
      // Passes the size check, then the encryptor refuses it.
      {{"-file", dir_.Write("empty", "")}, "[ERRO] Encrypt.encrypt: empty data\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Upload(c.flags);
    EXPECT_EQ(r.exit_code, 1) << ::testing::PrintToString(c.flags);
    EXPECT_TRUE(Has(r.out, c.line)) << c.line << "\n" << r.out;
  }
  EXPECT_EQ(api_.RequestCount(), 0u);

  // Given twice, the last one counts.
  ProcessResult twice = Upload({"-file", missing, "-file", dir_.Write("real", "x")});
  EXPECT_EQ(twice.exit_code, 0) << twice.out;
  EXPECT_EQ(UploadedBytes(api_), "x");
}

TEST_F(UploadFileCliTest, RefusedUpload) {
  api_.SetDefaultAnswer(Answer{401, ""});
  ProcessResult r = Upload({"-file", dir_.Write("users.csv", "user1;user1@pelloran.local\n")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.out, "[DEBU] uploadFile.action.Upload.NESTED: integration: no authorization\n")) << r.out;
  EXPECT_FALSE(Has(r.out, "uploadFile.success")) << r.out;
  EXPECT_EQ(api_.RequestCount(), 1u);
}

}  // namespace
}  // namespace krel::task
