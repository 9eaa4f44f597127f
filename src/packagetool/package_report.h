#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "packagetool/package_check.h"

namespace krel::packagetool {

enum class RecordFormat { kTable, kCSV };

base::Result<RecordFormat> ParseRecordFormat(std::string_view text);

// The fixed header bytes in hex and what they say.
void WriteHeaderBytes(std::string_view package, const CheckedPackage& pkg, std::ostream& out);

// The records as columns aligned by character count, two spaces apart; every
// field passes through Printable.
void WriteTable(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows,
                std::ostream& out);

// The records as CSV: a field holding a comma, a double quote, CR or LF is
// put in double quotes with inner quotes doubled; lines end with LF. Fields
// are written byte for byte, so the output is data, not terminal text.
void WriteCSV(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows,
              std::ostream& out);

// The whole report of one package: header bytes, metadata, record count and
// the record table. With kCSV only the CSV is written, so that the output
// can go straight into a file or another program.
base::Error InspectPackage(std::string_view package, RecordFormat format, std::ostream& out);

}  // namespace krel::packagetool
