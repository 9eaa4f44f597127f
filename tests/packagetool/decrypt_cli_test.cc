// decrypt through the built tool: envelopes sealed by the connector's own
// encryptor, opened with the private key from a PEM file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packagetool/tool_fixture.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "util/read_file.h"

namespace krel::packagetool {
namespace {

using namespace krel::testing;

// Every test starts from the same state: a package sealed under ToolKey, with the private key and
// the envelope written to files in a temporary directory. The tool gets paths to those files,
// while package_ stays in memory as the plaintext its output is compared with.
class DecryptCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = MakePackage(AwkwardRecords());
    envelope_ = Seal(ToolKey(), package_);
    key_pem_ = PrivateKeyPEM(ToolKey());
    key_file_ = dir_.Write("private.pem", key_pem_, 0600);
    envelope_file_ = dir_.Write("envelope.bin", envelope_);
  }

  // No key material, in any form the tool could print it, in `text`.
  void ExpectNoKeyMaterial(const std::string& text) {
    // Going line by line catches a partial leak as well as a whole key. The armor lines are
    // skipped because they begin with '-' and are no secret, and lines of 20 characters or less
    // because so short a piece says little about a leak.
    for (const std::string& line : Lines(key_pem_)) {
      if (line.size() > 20 && line[0] != '-') {
        EXPECT_FALSE(Has(text, line)) << text;
      }
    }
  }

  TempDir dir_;
  std::string package_;
  std::string envelope_;
  std::string key_pem_;
  std::string key_file_;
  std::string envelope_file_;
};

TEST_F(DecryptCliTest, RoundTripIsByteExact) {
  ProcessResult to_file =
      RunTool({"decrypt", "-key", key_file_, "-in", envelope_file_, "-out", dir_.File("pkg")});
  ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  auto written = util::ReadFile(dir_.File("pkg"), 1 << 30);
  ASSERT_TRUE(written);
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing both packages in full.
  EXPECT_TRUE(*written == package_);
  // Packages hold personal data: the file is the owner's alone.
  EXPECT_EQ(std::filesystem::status(dir_.File("pkg")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Leaving out -out and giving "-out -" must both send the package to stdout. The first element
  // spells out its type because the loop deduces the element type from it; a bare {"-out", "-"}
  // gives nothing to deduce from.
  for (const std::vector<std::string>& out_flag : {std::vector<std::string>{}, {"-out", "-"}}) {
    std::vector<std::string> args = {"decrypt", "-key", key_file_, "-in", envelope_file_};
    args.insert(args.end(), out_flag.begin(), out_flag.end());
    ProcessResult to_stdout = RunTool(args);
    ASSERT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
    EXPECT_TRUE(to_stdout.out == package_);
    EXPECT_EQ(to_stdout.err, "");
  }
}

TEST_F(DecryptCliTest, FailuresAreNamedClearly) {
  // A well-formed key of the same size, so that the wrong key case fails on the mismatch and not
  // on the file or the length.
  const TestKey other = GenerateRSAKey(2048);
  const std::string other_key = dir_.Write("other.pem", PrivateKeyPEM(other), 0600);
  const std::string public_key = dir_.Write("public.pem", PublicKeyPEM(ToolKey()));
  const std::string not_pem = dir_.Write("notes.txt", "just some text\n");

  std::string tampered_tag = envelope_;
  // One flipped bit in the last byte of the envelope, where the tag ends.
  tampered_tag.back() ^= 0x40;
  std::string tampered_body = envelope_;
  // A 2048-bit RSA block takes 256 bytes. Index 256 + 12 + 3 = 271 lies behind it and behind the
  // 12 bytes that follow, so the key block still opens and the authentication has to notice the
  // change.
  tampered_body[256 + 12 + 3] ^= 0x01;

  struct Case {
    std::string name;
    std::string key_file;
    std::string envelope;
    std::string message;
  };
  // Each row spoils either the key file or the envelope and keeps the other one good, so the
  // message can be tied to a single cause. The truncated row keeps 200 bytes, less than the 256 of
  // the key block.
  const Case cases[] = {
      {"wrong key", other_key, envelope_, "cannot be decrypted with this private key (wrong key"},
      {"truncated", key_file_, envelope_.substr(0, 200), "too short for a 2048-bit key"},
      {"tampered tag", key_file_, tampered_tag, "authentication failed"},
      {"tampered ciphertext", key_file_, tampered_body, "authentication failed"},
      {"public key given", public_key, envelope_, "holds a public key; the private key is needed"},
      {"not a PEM file", not_pem, envelope_, "no PEM private key found"},
      {"missing key file", dir_.File("absent.pem"), envelope_, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir_.Write("case.bin", c.envelope);
    const std::string out = dir_.File("case-out");
    // The output name is shared by all rows. A file left by an earlier row would make the
    // existence check below blame the wrong one; removing an absent file is no error.
    std::filesystem::remove(out);
    ProcessResult r = RunTool({"decrypt", "-key", c.key_file, "-in", in, "-out", out});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(r.err.starts_with("krel-package-tool decrypt: ")) << r.err;
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    // A failed decrypt must leave no output file behind, not even an empty or partial one.
    EXPECT_FALSE(std::filesystem::exists(out));
    ExpectNoKeyMaterial(r.err);
  }
}

TEST_F(DecryptCliTest, CommandLineMistakes) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The files named here are good ones, so a failure can come from the command line alone. The
  // last row runs the tool with no arguments at all.
  const Case cases[] = {
      {{"decrypt", "-in", envelope_file_}, "-key flag not set"},
      {{"decrypt", "-key", key_file_}, "-in flag not set"},
      {{"decrypt", "-key"}, "-key flag not set value"},
      {{"decrypt", "-key", key_file_, "-in", envelope_file_, "-token", "x"}, "unknown flag -token"},
      {{"decrypt", "-key", key_file_, "-key", key_file_, "-in", envelope_file_}, "-key flag given twice"},
      {{"decrypt", "-key", key_file_, "-in", envelope_file_, "extra"}, "unexpected argument [extra]"},
      {{"unpack"}, "unknown command [unpack]"},
      {{}, "no command given"},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunTool(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
  }
  // Asking for help is a success: exit code 0 and the text on stdout, unlike the mistakes above,
  // which end with 1 and a line on stderr.
  ProcessResult help = RunTool({"help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* command : {"decrypt -key", "inspect [-format table|csv]", "receive -key"}) {
    EXPECT_TRUE(Has(help.out, command)) << help.out;
  }
}

}  // namespace
}  // namespace krel::packagetool
