#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace krel::sync {

// Package layout: version, signature length, metadata length (both 16-bit
// little-endian), signature, metadata, header line, record lines. The
// connector writes no signature.
inline constexpr std::uint8_t kPackageFormatVersion = 1;
inline constexpr std::size_t kPackageFixedHeader = 5;

// The three fields of the fixed header as the first bytes hold them.
struct PackageFixedHeader {
  std::uint8_t version = 0;
  std::uint16_t signature_length = 0;
  std::uint16_t metadata_length = 0;
};

// A package taken apart: the receiving side's view, used by the package tool
// and by tests.
struct PackageView {
  std::uint8_t version = 0;
  std::string signature;
  std::string metadata;  // the YAML text
  std::string header;    // the header line without its line feed
  std::vector<std::string> records;  // record lines without their line feeds
};

// A package of the current version without a signature. `metadata` must be
// shorter than 64 KiB (entity::Metadata keeps it far below); `header_line`
// and `records` end with their line feeds.
std::string WritePackage(std::string_view metadata, std::string_view header_line, std::string_view records);

// The start of such a package in `out`, in place of what it held: every
// byte before the record lines, which the caller appends.
void StartPackage(std::string& out, std::string_view metadata, std::string_view header_line);

// The fixed header of whatever `bytes` hold; missing bytes read as zero.
PackageFixedHeader ReadFixedHeader(std::string_view bytes);

// Splits a package; fails when the fixed header, the lengths or the line
// structure do not add up.
base::Result<PackageView> ReadPackage(std::string_view package);

// get-users' listing of one package: the fixed header's fields, then every
// byte after them as it is, then a line feed. With -encrypt the bytes belong
// to the envelope, and the listing shows them all the same.
void WritePackageDump(std::ostream& out, std::string_view bytes);

}  // namespace krel::sync
