#pragma once

#include <string>
#include <string_view>

namespace krel::provider {

// What to change when a search ends with a server limit: result 3 (time
// limit), 4 (size limit: with a paged search, a page larger than the server
// allows the account, as 389 Directory Server says it) or 11 (administrative
// limit: the look-through limit, or a page larger than OpenLDAP allows the
// account, which `diagnostic` then names), for the directories the connector
// reads. Empty for any other result. `page_size` is what the pages ask for.
std::string SearchLimitAdvice(int result_code, std::string_view diagnostic, int page_size);

}  // namespace krel::provider
