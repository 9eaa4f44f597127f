#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krel::testing {

// Just enough of the LDAP wire encoding (BER, RFC 4511) for test servers that
// answer by hand and for reading what a client sent.

// Protocol operation tags (the APPLICATION class tag of each operation).
inline constexpr unsigned char kLDAPBindRequest = 0x60;
inline constexpr unsigned char kLDAPUnbindRequest = 0x42;
inline constexpr unsigned char kLDAPSearchRequest = 0x63;
inline constexpr unsigned char kLDAPAbandonRequest = 0x50;
inline constexpr unsigned char kLDAPExtendedRequest = 0x77;

inline constexpr const char* kStartTLSOID = "1.3.6.1.4.1.1466.20037";

// One LDAPMessage: its id and the tag of its operation.
struct LDAPMessageHead {
  long id = 0;
  unsigned char op = 0;
  std::size_t size = 0;  // bytes of the whole message
};

// The whole messages at the start of `stream`, in order; stops at the first
// one that is incomplete or is not an LDAPMessage (a TLS record, say).
std::vector<LDAPMessageHead> ReadLDAPMessages(std::string_view stream);

// A successful ExtendedResponse to message `id` naming `response_name`.
std::string SuccessfulExtendedResponse(long id, std::string_view response_name);

// A BindResponse to message `id` with `result_code` (0 for success) and
// `diagnostic` as its message.
std::string BindResponse(long id, int result_code, std::string_view diagnostic);

// A SearchResultEntry for message `id`: `dn` with one attribute of one value.
std::string SearchResultEntry(long id, std::string_view dn, std::string_view attribute, std::string_view value);

// A SearchResultEntry for message `id` with several attributes of one value
// each, as (name, value) pairs.
std::string SearchResultEntry(long id, std::string_view dn,
                              const std::vector<std::pair<std::string, std::string>>& attributes);

// A SearchResultReference for message `id` carrying `urls`.
std::string SearchResultReference(long id, const std::vector<std::string>& urls);

// The cookie of the paged results control in the search request at the start
// of `message`; none when it carries no such control.
std::optional<std::string> PagedSearchCookie(std::string_view message);

// The page size of the paged results control in the search request at the
// start of `message`; none when it carries no such control.
std::optional<int> PagedSearchSize(std::string_view message);

// An entry whose attribute list is not a list of attributes: a client must
// not be able to read it.
std::string UnreadableSearchResultEntry(long id, std::string_view dn);

// A SearchResultDone for message `id` with `result_code` and `diagnostic`,
// without controls: how a server ends a search it refuses or cuts short.
std::string FailedSearchResultDone(long id, int result_code, std::string_view diagnostic);

// A successful SearchResultDone for message `id` with the paged results
// control carrying `cookie`.
std::string PagedSearchResultDone(long id, std::string_view cookie);

}  // namespace krel::testing
