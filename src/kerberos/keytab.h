#pragma once

#include <string>

#include "base/error.h"

namespace krel::kerberos {

// No error when the keytab file holds at least one key of `principal`;
// otherwise an error that names both (and the principals it does hold, so
// that a misspelt name is plain). Only the entries' names are read.
base::Error KeytabHoldsKeyFor(const std::string& keytab, const std::string& principal);

}  // namespace krel::kerberos
