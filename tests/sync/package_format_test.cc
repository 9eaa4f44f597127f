// The package layout on its own: what the writer lays down, what the reader
// accepts and refuses, and get-users' listing of a package.
#include "sync/package_format.h"

#include <gtest/gtest.h>

#include <sstream>

namespace krel::sync {
namespace {

// Covers the writer and the reader in one pass: the raw bytes are compared first, so an error that
// both sides share cannot hide behind a round trip that works.
TEST(PackageFormatTest, WrittenPackageHasTheLayoutAndReadsBack) {
  const std::string metadata(300, 'm');  // a length above 255 shows the byte order
  const std::string package = WritePackage(metadata, "id;email\n", "u1;a@b\nu2;c@d\n");
  // Version 1, a signature length of 0, then the metadata length 300 = 0x012c with its low byte
  // first, hence 2c before 01. The count 5 is needed because a plain literal would end at the
  // first zero byte.
  EXPECT_EQ(package.substr(0, kPackageFixedHeader), std::string("\x01\x00\x00\x2c\x01", 5));
  EXPECT_EQ(package.substr(kPackageFixedHeader), metadata + "id;email\nu1;a@b\nu2;c@d\n");

  auto view = ReadPackage(package);
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_EQ(view->version, kPackageFormatVersion);
  EXPECT_EQ(view->signature, "");
  EXPECT_EQ(view->metadata, metadata);
  // No length is stored for the header line; its line feed ends it, and the reader takes that off,
  // as it does for each record.
  EXPECT_EQ(view->header, "id;email");
  EXPECT_EQ(view->records, (std::vector<std::string>{"u1;a@b", "u2;c@d"}));
}

TEST(PackageFormatTest, BrokenPackagesAreRefused) {
  struct Case {
    std::string bytes;
    std::string error_part;
  };
  // The third case announces 0x0010 = 16 metadata bytes but has three. Its literal is split
  // because \x00abc would be read as one long hex escape.
  const Case cases[] = {
      {std::string("\x01\x00", 2), "shorter than the 5-byte header"},
      {std::string("\x02\x00\x00\x00\x00", 5), "unknown format version 2"},
      {std::string("\x01\x00\x00\x10\x00" "abc", 8), "the lengths do not add up"},
      {std::string("\x01\x00\x00\x01\x00" "x", 6), "the header line is missing"},
      {std::string("\x01\x00\x00\x01\x00" "xh\nrec", 10), "the last record line has no line feed"},
  };
  for (const Case& c : cases) {
    auto view = ReadPackage(c.bytes);
    ASSERT_FALSE(view);
    EXPECT_NE(view.error().Message().find(c.error_part), std::string::npos) << view.error().Message();
  }
}

TEST(PackageFormatTest, DumpShowsTheFixedHeaderThenTheBytesAsTheyAre) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string want;
  };
  // The dump refuses nothing: 34 12 reads as 0x1234 = 4660, and bytes missing from a short header
  // count as zero, so "\x01\x02" gives a signature length of 2. One line feed follows the body,
  // even an empty one.
  const Case cases[] = {
      {"package", WritePackage("k: 1\n", "id\n", "u1\n"),
       "version        = 1\nlen(signature) = 0\nlen(metadata)  = 5\nk: 1\nid\nu1\n\n"},
      // An envelope's first bytes read as a header all the same.
      {"other bytes", std::string("\x07\x34\x12\xff\xff" "sealed", 11),
       "version        = 7\nlen(signature) = 4660\nlen(metadata)  = 65535\nsealed\n"},
      {"shorter than the header", std::string("\x01\x02", 2),
       "version        = 1\nlen(signature) = 2\nlen(metadata)  = 0\n\n"},
      {"empty", "", "version        = 0\nlen(signature) = 0\nlen(metadata)  = 0\n\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    WritePackageDump(out, c.bytes);
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace krel::sync
