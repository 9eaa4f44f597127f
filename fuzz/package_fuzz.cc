// A package as krel-package-tool reads it after decryption: the fixed header,
// signature, YAML metadata, header line and record lines, checked and shown
// as a table and as CSV. Input: the package's bytes.
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sync/package_format.h"
#include "fuzz_input.h"
#include "packagetool/package_report.h"
#include "util/utf8.h"

namespace {

using krel::fuzz::Check;
using Rows = std::vector<std::vector<std::string>>;

// The pieces put back together in the package layout: version, the two
// little-endian lengths, signature, metadata, then the lines.
std::string Reassemble(const krel::sync::PackageView& view) {
  std::string out(1, static_cast<char>(view.version));
  for (std::size_t length : {view.signature.size(), view.metadata.size()}) {
    out += static_cast<char>(length & 0xff);
    out += static_cast<char>(length >> 8);
  }
  out += view.signature + view.metadata + view.header + '\n';
  for (const std::string& record : view.records) out += record + '\n';
  return out;
}

// What the table shows goes to the operator's terminal: valid UTF-8 without
// control characters (C0 but the line feed, DEL, C1).
bool TerminalSafe(std::string_view text) {
  if (!krel::util::IsValidUTF8(text)) return false;
  while (!text.empty()) {
    std::size_t size = 0;
    const char32_t c = krel::util::DecodeRune(text, size);
    if ((c < 0x20 && c != '\n') || (c >= 0x7f && c <= 0x9f)) return false;
    text.remove_prefix(size);
  }
  return true;
}

// The tool's CSV read back by the usual rules: ',' between fields, a line
// feed after each line, a field in double quotes holding anything, with '"'
// written twice. None when the text does not follow them.
std::optional<Rows> ReadCSV(std::string_view text) {
  Rows rows;
  std::vector<std::string> row;
  std::string field;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        field += text[i];
      }
      if (i >= text.size() || (text[i] != ',' && text[i] != '\n')) return std::nullopt;
    }
    if (text[i] == ',' || text[i] == '\n') {
      row.push_back(std::move(field));
      field.clear();
      if (text[i] == '\n') rows.push_back(std::move(row)), row.clear();
      ++i;
      continue;
    }
    if (text[i] == '\r') return std::nullopt;  // only inside quotes
    field += text[i++];
  }
  if (!row.empty() || !field.empty()) return std::nullopt;  // no line feed at the end
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view package = krel::fuzz::AsText(data, size);
  auto view = krel::sync::ReadPackage(package);
  if (view) Check(Reassemble(*view) == package, "the package's pieces do not make up the package");

  auto checked = krel::packagetool::CheckPackage(package);
  if (!checked) {
    Check(TerminalSafe(checked.error().Message()), "a package error carries control characters");
    return 0;
  }

  std::ostringstream table;
  Check(!krel::packagetool::InspectPackage(package, krel::packagetool::RecordFormat::kTable, table),
        "inspect failed on a package that passed the check");
  Check(TerminalSafe(table.str()), "the inspect table carries control characters");

  std::ostringstream csv;
  Check(!krel::packagetool::InspectPackage(package, krel::packagetool::RecordFormat::kCSV, csv),
        "inspect -format csv failed on a package that passed the check");
  Rows expected = checked->rows;
  expected.insert(expected.begin(), checked->columns);
  Check(ReadCSV(csv.str()) == expected, "the CSV does not read back as the package's records");
  return 0;
}
