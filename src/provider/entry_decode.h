#pragma once

#include <lber.h>
#include <ldap.h>

#include <string_view>

#include "base/error.h"
#include "provider/entry.h"

namespace krel::provider {

// The entry a search result entry message `m` carries, decoded in place in
// the message through `builder` (kept across a page's entries) and copied
// once, into the entry's block. An entry that cannot be decoded is an error:
// a blank or partial user must never pass for a real one.
base::Result<Entry> DecodeEntry(LDAP* ld, LDAPMessage* m, EntryBuilder& builder);

// The same from `ber` where ldap_get_dn_ber leaves it: at the first
// attribute (PartialAttribute: a type and a set of values), with nothing
// left to read after the last; `dn` is the entry's.
base::Result<Entry> DecodeAttributeList(BerElement* ber, std::string_view dn, EntryBuilder& builder);

// The entry of an encoded SearchResultEntry (from its tag on, as a message
// holds it), read as DecodeEntry reads a message's: what a test or a fuzzer
// can feed without a server.
base::Result<Entry> DecodeEntryEncoding(std::string_view encoding, EntryBuilder& builder);

}  // namespace krel::provider
