// inspect through the built tool, on packages made by the connector's own
// processor.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/package_format.h"
#include "packagetool/tool_fixture.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::packagetool {
namespace {

using namespace krel::testing;

// The table lines of AwkwardRecords: aligned by characters (the "ë" is one),
// the escape byte shown, not sent to the terminal.
const std::vector<std::string> kTable = {
    "id  email               name             position       status",
    "u1  ann@pelloran.local  Ann Lee          Engineer       active",
    "u2  bob@pelloran.local  Stone, Bob       Head of \"Ops\"  blocked",
    "u3  zoe@pelloran.local  Zoë \\x1b[31mRed                 deleted",
};

// Each test gets a fixture object of its own, and with it a new directory, so a file name such as
// p.pkg can serve in several tests.
class InspectCliTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(InspectCliTest, TableShowsHeaderMetadataAndRecords) {
  const std::string package = MakePackage(AwkwardRecords());
  // The test does not fix the metadata length, so it is read back with the connector's own reader
  // and the expected header is built from it.
  const std::size_t meta_len = sync::ReadPackage(package)->metadata.size();
  ProcessResult r = RunTool({"inspect", dir_.Write("p.pkg", package)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const std::vector<std::string> lines = Lines(r.out);
  // Guards the indexing below: with the four lines of kTable this asks for at least 8 lines,
  // enough for lines[4] and for the five taken from the end.
  ASSERT_GE(lines.size(), 4u + kTable.size()) << r.out;
  // The length is stored low byte first: 300, which is 0x012c, would show as 2c 01.
  EXPECT_EQ(lines[0], fmt::format("header bytes: 01 00 00 {:02x} {:02x}", meta_len & 0xff, meta_len >> 8));
  EXPECT_EQ(lines[1], "  version: 1");
  EXPECT_EQ(lines[2], "  signature: none (length 0)");
  EXPECT_EQ(lines[3], fmt::format("  metadata length: {} bytes", meta_len));
  EXPECT_EQ(lines[4], "metadata:");
  // The indentation ties these matches to the metadata block; the count above the table has none.
  EXPECT_TRUE(Has(r.out, "\n  records: 3\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "\n  cause: \"tool-test\"\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "\n  domain_name: \"pelloran.local\"\n")) << r.out;
  // The count, then the table as the last lines of the report.
  const std::vector<std::string> tail(lines.end() - static_cast<long>(kTable.size()) - 1, lines.end());
  EXPECT_EQ(tail[0], "records: 3");
  // Comparing everything after the count also fails if anything is printed below the table.
  EXPECT_EQ(std::vector<std::string>(tail.begin() + 1, tail.end()), kTable);
  EXPECT_FALSE(Has(r.out, "\x1b")) << "a raw escape reached the terminal";
}

TEST_F(InspectCliTest, CSVQuotesAsRFC4180) {
  const std::string path = dir_.Write("p.pkg", MakePackage(AwkwardRecords()));
  ProcessResult r = RunTool({"inspect", "-format", "csv", "-in", path});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Record fields are separated by semicolons, so the comma in "Stone, Bob" becomes special only
  // here. Fields with a comma or a quote are quoted and inner quotes doubled, the empty position
  // leaves two commas side by side, and the escape byte comes out raw, unlike in the table.
  EXPECT_EQ(r.out,
            "id,email,name,position,status\n"
            "u1,ann@pelloran.local,Ann Lee,Engineer,active\n"
            "u2,bob@pelloran.local,\"Stone, Bob\",\"Head of \"\"Ops\"\"\",blocked\n"
            "u3,zoe@pelloran.local,Zoë \x1b[31mRed,,deleted\n");

  // A package without users: the header row alone.
  ProcessResult empty = RunTool({"inspect", "-format", "csv", dir_.Write("e.pkg", MakePackage({}))});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "id,email,name,position,status\n");
}

TEST_F(InspectCliTest, OpensAnEnvelopeFirstWithKey) {
  const std::string package = MakePackage(AwkwardRecords());
  const std::string key = dir_.Write("private.pem", PrivateKeyPEM(ToolKey()), 0600);
  const std::string envelope = dir_.Write("e.bin", Seal(ToolKey(), package));

  ProcessResult plain = RunTool({"inspect", dir_.Write("p.pkg", package)});
  ProcessResult sealed = RunTool({"inspect", "-key", key, envelope});
  ASSERT_EQ(sealed.exit_code, 0) << sealed.err;
  // Opening the envelope must change nothing in the report, so the run on the bare package gives
  // the expected output.
  EXPECT_EQ(sealed.out, plain.out);

  // Without the key the envelope is no package.
  ProcessResult unopened = RunTool({"inspect", envelope});
  EXPECT_EQ(unopened.exit_code, 1);
  EXPECT_TRUE(unopened.err.starts_with("krel-package-tool inspect: package: ")) << unopened.err;

  // Whatever its first bytes (the version byte a package would have there
  // among them), an envelope is said to be one, with the flag that opens it.
  for (int i = 0; i < 16; ++i) {
    const std::string sealed_again = dir_.Write("again.bin", Seal(ToolKey(), package));
    ProcessResult r = RunTool({"inspect", sealed_again});
    EXPECT_EQ(r.exit_code, 1);
    // Only the start and the end are compared, since the package error between them depends on
    // which check the envelope's bytes fail.
    EXPECT_TRUE(r.err.starts_with("krel-package-tool inspect: package: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(": the file is encrypted, as the connector uploads packages; give the RSA private "
                                "key that opens it with -key private.pem\n"))
        << r.err;
  }
  // A package that is broken is not taken for an envelope.
  std::string unknown_version = package;
  // The version is the first byte of a package. The exact comparison below also proves that the
  // hint about encryption is absent.
  unknown_version[0] = 34;
  ProcessResult broken = RunTool({"inspect", dir_.Write("v34.pkg", unknown_version)});
  EXPECT_EQ(broken.err, "krel-package-tool inspect: package: unknown format version 34\n");
}

TEST_F(InspectCliTest, BrokenPackagesAreRefused) {
  const std::string good =
      MakePackage({"u1;a@pelloran.local;A;P;active\n", "u2;b@pelloran.local;B;P;active\n"});
  std::string long_metadata = good;
  // Bytes 3 and 4 hold the metadata length, low byte first: ff 7f is 0x7fff, the 32767 in the
  // expected message and far more than the package holds.
  long_metadata[3] = static_cast<char>(0xff);
  long_metadata[4] = static_cast<char>(0x7f);
  std::string version2 = good;
  version2[0] = 2;
  // Appended behind metadata that still counts 2.
  std::string extra_record = good + "u3;c@pelloran.local;C;P;active\n";
  std::string no_line_feed = good.substr(0, good.size() - 1);
  const std::string header = "id;email;name;position;status\n";
  // The explicit size 5 keeps the zero bytes, at the first of which a plain C string would end.
  // The length 4 covers "- a" and its line feed, so the lengths add up and only the kind of YAML
  // is wrong.
  const std::string list_metadata = std::string("\x01\x00\x00\x04\x00", 5) + "- a\n" + header;

  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"metadata length past the end", long_metadata,
       "package: the lengths do not add up: signature 0 and metadata 32767 bytes"},
      {"shorter than the fixed header", good.substr(0, 3),
       "package: 3 bytes is shorter than the 5-byte header"},
      {"unknown version", version2, "package: unknown format version 2"},
      {"record with too few fields", MakePackage({"u9;x@pelloran.local;only three\n"}),
       "package: record 1 has 3 fields, the header line has 5 columns"},
      {"record count differs from metadata", extra_record,
       "package: the metadata counts 2 records, the package holds 3"},
      {"cut inside the last record", no_line_feed, "package: the last record line has no line feed"},
      {"metadata not a mapping", list_metadata, "package: the metadata is not a YAML mapping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both formats must refuse the package before printing anything: a header row or some records
    // on standard output could pass for a result.
    for (const char* format : {"table", "csv"}) {
      ProcessResult r = RunTool({"inspect", "-format", format, dir_.Write("bad.pkg", c.bytes)});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with("krel-package-tool inspect: " + c.message)) << r.err;
      EXPECT_EQ(Lines(r.err).size(), 1u);
    }
  }

  // The package is good here, so only the format can cause the failure.
  ProcessResult bad_format = RunTool({"inspect", "-format", "xml", dir_.Write("ok.pkg", good)});
  EXPECT_EQ(bad_format.exit_code, 1);
  EXPECT_TRUE(Has(bad_format.err, "unknown format [xml]: use table or csv")) << bad_format.err;
}

}  // namespace
}  // namespace krel::packagetool
