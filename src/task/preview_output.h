#pragma once

#include <ostream>

#include "safeguard/snapshot_preview.h"

namespace krel::task {

// The preview for a person: a summary line, the safeguard's verdict, then
// the users of each kind, values made safe for a terminal.
void WritePreviewText(std::ostream& out, const safeguard::PreviewReport& report);

// The same content as one JSON document.
void WritePreviewJSON(std::ostream& out, const safeguard::PreviewReport& report);

}  // namespace krel::task
