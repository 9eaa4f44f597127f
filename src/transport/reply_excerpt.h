#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace krel::transport {

// How much of a peer's reply an error text quotes: enough to recognise an
// HTML error page or the start of a broken document, little enough that an
// error of a multi-megabyte reply stays one readable line in a log and in
// the status record.
inline constexpr std::size_t kReplyExcerptBytes = 256;

// `text` (something a peer sent) as an error may quote it: at most
// `kReplyExcerptBytes` of it, cut between two characters, followed by
// "... (N bytes in all)" when it was cut. The excerpt is valid UTF-8
// whatever the peer sent: a byte that is not part of a well-formed character
// is shown as '?'.
std::string ReplyExcerpt(std::string_view text);

}  // namespace krel::transport
