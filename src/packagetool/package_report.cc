#include "packagetool/package_report.h"

#include <fmt/format.h>

#include "packagetool/printable.h"

namespace krel::packagetool {
namespace {

std::string CSVField(const std::string& field) {
  // Packages separate fields with ";", so a comma is ordinary text inside a field and would split
  // it in CSV if left unquoted.
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string out = "\"";
  for (char c : field) {
    // An extra quote goes before each inner one: a"b comes out as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void WriteCSVRow(const std::vector<std::string>& fields, std::ostream& out) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out << ',';
    out << CSVField(fields[i]);
  }
  out << '\n';
}

void WriteMetadata(const std::string& yaml, std::ostream& out) {
  std::string_view rest = yaml;
  while (!rest.empty()) {
    // On a last line without LF, eol is npos: substr then takes all that is left, and
    // remove_prefix must be given the real size to end the loop. A final LF adds no empty line.
    std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    out << "  " << Printable(line) << '\n';
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
  }
}

}  // namespace

base::Result<RecordFormat> ParseRecordFormat(std::string_view text) {
  if (text == "table") return RecordFormat::kTable;
  if (text == "csv") return RecordFormat::kCSV;
  return base::Fail(base::Errorf("unknown format [{}]: use table or csv", Printable(text)));
}

void WriteHeaderBytes(std::string_view package, const CheckedPackage& pkg, std::ostream& out) {
  out << "header bytes:";
  for (std::size_t i = 0; i < sync::kPackageFixedHeader && i < package.size(); ++i) {
    out << fmt::format(" {:02x}", static_cast<unsigned char>(package[i]));
  }
  out << '\n';
  out << fmt::format("  version: {}\n", pkg.view.version);
  if (pkg.view.signature.empty()) {
    out << "  signature: none (length 0)\n";
  } else {
    out << fmt::format("  signature: {} bytes\n", pkg.view.signature.size());
  }
  out << fmt::format("  metadata length: {} bytes\n", pkg.view.metadata.size());
}

void WriteTable(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows,
                std::ostream& out) {
  // Holds the cells as they will be printed, header line first. Widths must be measured on this
  // text, since Printable may change a field's length.
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size() + 1);
  auto add = [&cells](const std::vector<std::string>& fields) {
    std::vector<std::string> line;
    for (const std::string& f : fields) line.push_back(Printable(f));
    cells.push_back(std::move(line));
  };
  add(columns);
  for (const auto& row : rows) add(row);

  std::vector<std::size_t> widths(columns.size(), 0);
  for (const auto& line : cells) {
    for (std::size_t i = 0; i < line.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(line[i]));
    }
  }
  for (const auto& line : cells) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i > 0) text += "  ";
      text += line[i];
      // The subtraction is unsigned, so the width must be at least that of the cell; the pass
      // above ensures it as long as no row has more fields than there are columns. With a width of
      // 5, "ab" gets 3 blanks, then the 2 of the separator. The last cell gets no padding.
      if (i + 1 < line.size()) text.append(widths[i] - DisplayWidth(line[i]), ' ');
    }
    out << text << '\n';
  }
}

void WriteCSV(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows,
              std::ostream& out) {
  WriteCSVRow(columns, out);
  for (const auto& row : rows) WriteCSVRow(row, out);
}

base::Error InspectPackage(std::string_view package, RecordFormat format, std::ostream& out) {
  auto pkg = CheckPackage(package);
  if (!pkg) return pkg.error();
  if (format == RecordFormat::kCSV) {
    WriteCSV(pkg->columns, pkg->rows, out);
    out.flush();
    return {};
  }
  WriteHeaderBytes(package, *pkg, out);
  out << "metadata:\n";
  WriteMetadata(pkg->view.metadata, out);
  out << fmt::format("records: {}\n", pkg->rows.size());
  WriteTable(pkg->columns, pkg->rows, out);
  out.flush();
  return {};
}

}  // namespace krel::packagetool
