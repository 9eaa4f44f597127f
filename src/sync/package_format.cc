/*
 * Builds packages and takes them apart again, keeping no state between calls. Writing goes through
 * StartPackage, so a caller that appends the records itself gets the same leading bytes as
 * WritePackage. Reading goes through ReadFixedHeader, which cannot fail; ReadPackage puts the
 * checks on top of it, while WritePackageDump shows the bytes unchecked.
 */
#include "sync/package_format.h"

namespace krel::sync {
namespace {

void AppendUint16LE(std::string& out, std::uint16_t value) {
  // Low byte first: 300 (0x012C) is written as 0x2C, 0x01.
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

}  // namespace

std::string WritePackage(std::string_view metadata, std::string_view header_line, std::string_view records) {
  std::string out;
  out.reserve(kPackageFixedHeader + metadata.size() + header_line.size() + records.size());
  StartPackage(out, metadata, header_line);
  out += records;
  return out;
}

// `metadata` and `header_line` must not point into `out`, which is emptied before they are copied.
void StartPackage(std::string& out, std::string_view metadata, std::string_view header_line) {
  out.clear();
  out += static_cast<char>(kPackageFormatVersion);
  AppendUint16LE(out, 0);  // no signature
  // The cast keeps the low 16 bits only, so metadata of 64 KiB or more would be written with a
  // wrong length.
  AppendUint16LE(out, static_cast<std::uint16_t>(metadata.size()));
  out += metadata;
  out += header_line;
}

PackageFixedHeader ReadFixedHeader(std::string_view bytes) {
  auto byte = [bytes](std::size_t at) -> unsigned {
    // Through unsigned char, so that a byte above 0x7F does not turn negative and spoil the upper
    // bits of a length.
    return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u;
  };
  PackageFixedHeader header;
  header.version = static_cast<std::uint8_t>(byte(0));
  header.signature_length = static_cast<std::uint16_t>(byte(1) | (byte(2) << 8));
  header.metadata_length = static_cast<std::uint16_t>(byte(3) | (byte(4) << 8));
  return header;
}

base::Result<PackageView> ReadPackage(std::string_view package) {
  if (package.size() < kPackageFixedHeader) {
    return base::Fail(base::Errorf("package: {} bytes is shorter than the {}-byte header", package.size(),
                                   kPackageFixedHeader));
  }
  const PackageFixedHeader fixed = ReadFixedHeader(package);
  PackageView view;
  view.version = fixed.version;
  if (view.version != kPackageFormatVersion) {
    return base::Fail(base::Errorf("package: unknown format version {}", view.version));
  }
  const std::size_t sig_len = fixed.signature_length;
  const std::size_t meta_len = fixed.metadata_length;
  std::size_t pos = kPackageFixedHeader;
  // The subtraction cannot wrap, since the size was checked against the fixed header above. The
  // sum is taken in size_t, where two 16-bit lengths cannot overflow.
  if (package.size() - pos < sig_len + meta_len) {
    return base::Fail(base::Errorf(
        "package: the lengths do not add up: signature {} and metadata {} bytes, but only {} bytes follow",
        sig_len, meta_len, package.size() - pos));
  }
  view.signature = package.substr(pos, sig_len);
  pos += sig_len;
  view.metadata = package.substr(pos, meta_len);
  pos += meta_len;

  std::string_view rest = package.substr(pos);
  // Takes the text up to the next line feed and drops the feed; without one it returns false and
  // leaves `rest` as it was.
  auto take_line = [&rest](std::string& line) {
    std::size_t eol = rest.find('\n');
    if (eol == std::string_view::npos) return false;
    line.assign(rest.substr(0, eol));
    rest.remove_prefix(eol + 1);
    return true;
  };
  if (!take_line(view.header)) return base::Fail(base::Error::New("package: the header line is missing"));
  // Nothing after the header line is a package of no records; an empty line counts as an empty
  // record.
  while (!rest.empty()) {
    std::string line;
    if (!take_line(line)) return base::Fail(base::Error::New("package: the last record line has no line feed"));
    view.records.push_back(std::move(line));
  }
  return view;
}

void WritePackageDump(std::ostream& out, std::string_view bytes) {
  const PackageFixedHeader fixed = ReadFixedHeader(bytes);
  out << "version        = " << static_cast<unsigned>(fixed.version) << '\n'
      << "len(signature) = " << fixed.signature_length << '\n'
      << "len(metadata)  = " << fixed.metadata_length << '\n';
  // substr throws when it starts past the end, so input shorter than the fixed header lists its
  // fields only.
  if (bytes.size() > kPackageFixedHeader) {
    const std::string_view rest = bytes.substr(kPackageFixedHeader);
    out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
  }
  out << '\n' << std::flush;
}

}  // namespace krel::sync
