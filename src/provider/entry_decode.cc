#include "provider/entry_decode.h"

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "provider/ldap_ptr.h"

namespace krel::provider {
namespace {

// The error of an entry libldap or liblber could not read, in the words of
// the connection's other LDAP errors.
base::Error decodingError(int code, std::string_view what) {
  return base::Error::New(fmt::format("LDAP Result Code {} \"{}\": {}", code, ldap_err2string(code), what));
}

// The bytes of `bv`, which liblber leaves without any for an empty string.
std::string_view View(const berval& bv) {
  return bv.bv_val ? std::string_view(bv.bv_val, bv.bv_len) : std::string_view();
}

// The bytes of the element `ber` is reading that are not read yet.
std::optional<ber_len_t> Remaining(BerElement* ber) {
  ber_len_t left = 0;
  if (ber_get_option(ber, LBER_OPT_REMAINING_BYTES, &left) != LBER_OPT_SUCCESS) return std::nullopt;
  return left;
}

// Enters the constructed element of `tag` that comes next, and returns what
// will be left once it is read; none when it is not that element.
std::optional<ber_len_t> Enter(BerElement* ber, ber_tag_t tag) {
  ber_len_t len = 0;
  if (ber_skip_tag(ber, &len) != tag) return std::nullopt;
  auto left = Remaining(ber);
  if (!left || len > *left) return std::nullopt;
  return *left - len;
}

// One attribute (PartialAttribute: a type and a set of values) into
// `builder`. liblber decodes the name and values in place, in the message,
// and the builder keeps views of them. False when the encoding is not of
// that shape.
bool ReadAttribute(BerElement* ber, EntryBuilder& builder) {
  const auto after_attribute = Enter(ber, LBER_SEQUENCE);
  if (!after_attribute) return false;
  berval bv{0, nullptr};
  if (ber_get_stringbv(ber, &bv, LBER_BV_NOTERM) != LBER_OCTETSTRING) return false;
  builder.AddAttribute(View(bv));
  const auto after_values = Enter(ber, LBER_SET);
  if (!after_values || *after_values != *after_attribute) return false;
  for (;;) {
    const auto left = Remaining(ber);
    if (!left || *left < *after_values) return false;
    if (*left == *after_values) return true;
    if (ber_get_stringbv(ber, &bv, LBER_BV_NOTERM) != LBER_OCTETSTRING) return false;
    builder.AddValue(View(bv));
  }
}

}  // namespace

// One pass over the entry's encoding: names and values are read in place,
// instead of searching the entry again for every attribute or having
// libldap copy every attribute's values first, and copied once, into the
// entry's one block.
base::Result<Entry> DecodeAttributeList(BerElement* ber, std::string_view dn, EntryBuilder& builder) {
  builder.Start(dn);
  for (;;) {
    const auto left = Remaining(ber);
    if (left && *left == 0) return builder.Build();  // the last attribute was read
    if (!left || !ReadAttribute(ber, builder)) {
      return base::Fail(decodingError(LDAP_DECODING_ERROR, fmt::format("cannot read an attribute of {}", dn)));
    }
  }
}

base::Result<Entry> DecodeEntryEncoding(std::string_view encoding, EntryBuilder& builder) {
  // liblber keeps no buffer for no bytes, and would read through none.
  if (encoding.empty()) return base::Fail(decodingError(LDAP_DECODING_ERROR, "cannot read the DN of an entry"));
  berval bytes{static_cast<ber_len_t>(encoding.size()), const_cast<char*>(encoding.data())};
  OwningBerElementPtr ber(ber_init(&bytes));
  if (!ber) return base::Fail(decodingError(LDAP_NO_MEMORY, "cannot read the DN of an entry"));
  // What ldap_get_dn_ber does with a message: the DN, then the attribute
  // list entered, its end the end of what is left to read.
  berval dn{0, nullptr};
  ber_len_t list = 0;
  if (ber_scanf(ber.get(), "{ml{", &dn, &list) == LBER_ERROR ||
      ber_set_option(ber.get(), LBER_OPT_REMAINING_BYTES, &list) != LBER_OPT_SUCCESS) {
    return base::Fail(decodingError(LDAP_DECODING_ERROR, "cannot read the DN of an entry"));
  }
  return DecodeAttributeList(ber.get(), View(dn), builder);
}

base::Result<Entry> DecodeEntry(LDAP* ld, LDAPMessage* m, EntryBuilder& builder) {
  BerElement* raw_ber = nullptr;
  berval dn{0, nullptr};
  // Leaves `ber` at the first attribute, its end at the end of the list.
  const int dn_rc = ldap_get_dn_ber(ld, m, &raw_ber, &dn);
  BerElementPtr ber(raw_ber);
  if (dn_rc != LDAP_SUCCESS) return base::Fail(decodingError(dn_rc, "cannot read the DN of an entry"));
  return DecodeAttributeList(ber.get(), View(dn), builder);
}

}  // namespace krel::provider
