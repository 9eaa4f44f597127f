#pragma once

#include <string>

namespace krel::provider {

// Whether libldap encodes `filter` as a search filter: the encoder that every
// search request goes through, so a filter it refuses fails each search with
// "Bad search filter" before anything is sent. It reads the text form of
// RFC 4515 (and, as every search does, a single item without its
// parentheses); nothing reaches the network.
bool IsValidSearchFilter(const std::string& filter);

}  // namespace krel::provider
