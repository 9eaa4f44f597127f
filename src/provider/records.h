#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "provider/entry.h"

namespace krel::provider {

// One configured search definition as the scan runs it.
struct SearchParams {
  std::vector<std::string> base_dns;
  std::vector<std::string> filters;
  int index = 0;  // position of the definition in the caller's list; comes back in every pack
  // The attributes each search asks for by name; none: all user attributes.
  std::vector<std::string> attributes = {};
};

// One page of a scan, or its end by failure: with Err set, Items is empty and
// no pack follows. With `restart` set, Items is empty too: the read lost its
// server and starts again from the beginning on another one, or its server
// forgot the paging cookie and the read starts again there, so everything of
// the packs before is to be dropped.
struct PackEntries {
  base::Error err;
  std::vector<Entry> items;
  int index = 0;
  bool restart = false;
};

}  // namespace krel::provider
