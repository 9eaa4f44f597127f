/*
 * Checks a package's content beyond what sync::ReadPackage does and splits it into facts, columns
 * and rows. CheckPackage reads the metadata first, then the header line, then the records, and
 * stops at the first error. Each later step leans on an earlier one: rows are measured against the
 * columns, and the declared count against the finished rows.
 */
#include "packagetool/package_check.h"

#include <yaml-cpp/yaml.h>

#include <charconv>

#include "packagetool/printable.h"

namespace krel::packagetool {
namespace {

base::Result<std::map<std::string, std::string>> MetadataFacts(const std::string& yaml) {
  YAML::Node root;
  try {
    root = YAML::Load(yaml);
  } catch (const YAML::Exception& e) {
    // yaml-cpp quotes the offending character as it is, control characters
    // included, and the error ends on the operator's terminal.
    return base::Fail(base::Errorf("package: the metadata is not valid YAML: {}", Printable(e.what())));
  }
  // Empty metadata loads as a null node, not as a map, and is refused here too.
  if (!root.IsMap()) return base::Fail(base::Error::New("package: the metadata is not a YAML mapping"));
  std::map<std::string, std::string> facts;
  for (const auto& item : root) {
    // Nested values and lists are passed over without an error; only plain key and value pairs
    // become facts.
    if (item.first.IsScalar() && item.second.IsScalar()) {
      facts[item.first.Scalar()] = item.second.Scalar();
    }
  }
  return facts;
}

}  // namespace

std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    // Separators are not quoted or escaped, and empty fields count: "a;b;" gives "a", "b" and "",
    // and an empty line gives one empty field.
    std::size_t sep = line.find(';', start);
    if (sep == std::string_view::npos) {
      fields.emplace_back(line.substr(start));
      return fields;
    }
    fields.emplace_back(line.substr(start, sep - start));
    start = sep + 1;
  }
}

std::string CheckedPackage::Fact(const std::string& key) const {
  auto it = facts.find(key);
  return it == facts.end() ? "-" : it->second;
}

base::Result<CheckedPackage> CheckPackage(std::string_view package) {
  auto view = sync::ReadPackage(package);
  if (!view) return base::Fail(view.error());
  CheckedPackage out;
  out.view = std::move(*view);

  auto facts = MetadataFacts(out.view.metadata);
  if (!facts) return base::Fail(facts.error());
  out.facts = std::move(*facts);

  out.columns = SplitFields(out.view.header);
  // An empty header line splits into one empty name, so it fails here as well.
  for (const std::string& column : out.columns) {
    if (column.empty()) {
      return base::Fail(
          base::Errorf("package: the header line [{}] has an empty column name", Printable(out.view.header)));
    }
  }
  out.rows.reserve(out.view.records.size());
  for (std::size_t i = 0; i < out.view.records.size(); ++i) {
    std::vector<std::string> fields = SplitFields(out.view.records[i]);
    // Afterwards every row is as long as the columns, so one index fits both. The message counts
    // records from 1.
    if (fields.size() != out.columns.size()) {
      return base::Fail(base::Errorf("package: record {} has {} fields, the header line has {} columns",
                                     i + 1, fields.size(), out.columns.size()));
    }
    out.rows.push_back(std::move(fields));
  }

  // The count is optional: without a "records" fact there is nothing to compare.
  if (auto it = out.facts.find("records"); it != out.facts.end()) {
    const std::string& text = it->second;
    std::uint64_t declared = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), declared);
    // The whole text must be digits: "12x" stops early at the x, while "", "-1" and a number too
    // large for 64 bits set an error code.
    if (ec != std::errc() || end != text.data() + text.size()) {
      return base::Fail(
          base::Errorf("package: the metadata's records value [{}] is not a count", Printable(text)));
    }
    if (declared != out.rows.size()) {
      return base::Fail(base::Errorf("package: the metadata counts {} records, the package holds {}",
                                     declared, out.rows.size()));
    }
  }
  return out;
}

}  // namespace krel::packagetool
