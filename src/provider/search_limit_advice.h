#pragma once

#include <string>

namespace krel::provider {

// What to change when a search ends with a server limit: result 3 (time
// limit), 4 (size limit: with a paged search, a page larger than the server
// allows the account) or 11 (administrative limit, mostly the look-through
// limit), for the directories the connector reads. Empty for any other
// result. `page_size` is what the pages ask for.
std::string SearchLimitAdvice(int result_code, int page_size);

}  // namespace krel::provider
