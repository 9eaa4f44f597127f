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

// The attributes an entry is expected to carry.
constexpr std::size_t kAttributesExpected = 8;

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

// One attribute (PartialAttribute: a type and a set of values) into `attr`.
// liblber decodes the name and values in place, in the message; they are
// copied once, into the entry. False when the encoding is not of that shape.
bool ReadAttribute(BerElement* ber, Attribute& attr) {
  const auto after_attribute = Enter(ber, LBER_SEQUENCE);
  if (!after_attribute) return false;
  berval bv{0, nullptr};
  if (ber_get_stringbv(ber, &bv, LBER_BV_NOTERM) != LBER_OCTETSTRING) return false;
  attr.name.assign(bv.bv_val, bv.bv_len);
  const auto after_values = Enter(ber, LBER_SET);
  if (!after_values || *after_values != *after_attribute) return false;
  for (;;) {
    const auto left = Remaining(ber);
    if (!left || *left < *after_values) return false;
    if (*left == *after_values) return true;
    if (ber_get_stringbv(ber, &bv, LBER_BV_NOTERM) != LBER_OCTETSTRING) return false;
    attr.values.emplace_back(bv.bv_val, bv.bv_len);
  }
}

}  // namespace

// One pass over the entry's encoding: names and values are read in place and
// copied once, instead of searching the entry again for every attribute or
// having libldap copy every attribute's values first. An entry that cannot be
// decoded is an error: a blank or partial user must never pass for a real
// one.
base::Result<Entry> DecodeEntry(LDAP* ld, LDAPMessage* m) {
  Entry entry;
  BerElement* raw_ber = nullptr;
  berval dn{0, nullptr};
  // Leaves `ber` at the first attribute, its end at the end of the list.
  const int dn_rc = ldap_get_dn_ber(ld, m, &raw_ber, &dn);
  BerElementPtr ber(raw_ber);
  if (dn_rc != LDAP_SUCCESS) return base::Fail(decodingError(dn_rc, "cannot read the DN of an entry"));
  if (dn.bv_val) entry.DN.assign(dn.bv_val, dn.bv_len);
  // The search names the few attributes the mapping reads: room for them
  // at once instead of a vector that doubles its way there.
  entry.attributes.reserve(kAttributesExpected);
  for (;;) {
    const auto left = Remaining(ber.get());
    if (left && *left == 0) return entry;  // the last attribute was read
    if (!left || !ReadAttribute(ber.get(), entry.attributes.emplace_back())) {
      return base::Fail(decodingError(LDAP_DECODING_ERROR, "cannot read an attribute of " + entry.DN));
    }
  }
}

}  // namespace krel::provider
