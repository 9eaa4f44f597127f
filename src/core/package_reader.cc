/*
 * Takes a package apart in one forward pass. ReadPackage checks the size, then the version, then
 * both lengths before it cuts anything out, and after that consumes the remaining text line by
 * line. Each step relies on the checks before it, so their order matters.
 */
#include "core/package_reader.h"

#include "core/processor.h"

namespace krel::core {
namespace {

// Reads two bytes, low one first, without a bounds check: both `at` and at + 1 must lie inside
// `bytes`. ReadPackage passes 1 and 3, so the last index read is 4, which its minimum size covers.
std::uint16_t ReadUint16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

}  // namespace

base::Result<PackageView> ReadPackage(std::string_view package) {
  if (package.size() < kPackageFixedHeader) {
    return base::Fail(base::Errorf("package: {} bytes is shorter than the {}-byte header", package.size(),
                                   kPackageFixedHeader));
  }
  PackageView view;
  view.version = static_cast<std::uint8_t>(package[0]);
  if (view.version != kPackageFormatVersion) {
    return base::Fail(base::Errorf("package: unknown format version {}", view.version));
  }
  const std::size_t sig_len = ReadUint16(package, 1);
  const std::size_t meta_len = ReadUint16(package, 3);
  std::size_t pos = kPackageFixedHeader;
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
  // Copies the text before the next line feed and steps past both; without a line feed it changes
  // nothing and returns false.
  auto take_line = [&rest](std::string& line) {
    std::size_t eol = rest.find('\n');
    if (eol == std::string_view::npos) return false;
    line.assign(rest.substr(0, eol));
    rest.remove_prefix(eol + 1);
    return true;
  };
  if (!take_line(view.header)) return base::Fail(base::Error::New("package: the header line is missing"));
  while (!rest.empty()) {
    std::string line;
    if (!take_line(line)) return base::Fail(base::Error::New("package: the last record line has no line feed"));
    view.records.push_back(std::move(line));
  }
  return view;
}

}  // namespace krel::core
