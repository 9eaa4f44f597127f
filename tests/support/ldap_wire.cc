#include "support/ldap_wire.h"

#include "support/der.h"

namespace krel::testing {
namespace {

// In a tag byte 0x40 marks the application class, 0x80 the context class and 0x20 a constructed
// element; the low five bits are the number. So 0x61 is application, constructed, number 1.
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kEnumerated = 0x0a;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kBindResponse = 0x61;
constexpr unsigned char kExtendedResponse = 0x78;
constexpr unsigned char kResponseName = 0x8a;  // [10], primitive
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kSearchResultEntry = 0x64;
constexpr unsigned char kSearchResultDone = 0x65;
constexpr unsigned char kSearchResultReference = 0x73;
constexpr unsigned char kControls = 0xa0;  // [0], constructed
constexpr const char* kPagedResultsOID = "1.2.840.113556.1.4.319";

// `content` points into the buffer that was read, so an Element must not outlive it.
struct Element {
  unsigned char tag = 0;
  std::string_view content;
  std::size_t size = 0;  // tag, length and content
};

// One element with a single-byte tag; none when `in` does not hold all of it.
// libldap writes lengths in the long form (0x84 and four bytes) even when
// they are small.
std::optional<Element> ReadElement(std::string_view in) {
  if (in.size() < 2) return std::nullopt;
  Element e;
  e.tag = static_cast<unsigned char>(in[0]);
  std::size_t at = 2;
  std::size_t length = static_cast<unsigned char>(in[1]);
  // With the top bit set, the low seven bits say how many length bytes follow. For 30 84 00 00 00
  // 05, four bytes give length 5, the content starts at 6 and the size is 11.
  if (length & 0x80) {
    const std::size_t octets = length & 0x7f;
    // A count of 0 would be the indefinite form, which LDAP does not allow; more than four length
    // bytes are refused as well.
    if (octets == 0 || octets > 4 || in.size() < 2 + octets) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | static_cast<unsigned char>(in[2 + i]);
    at += octets;
  }
  // `at` is never beyond the input here, so the subtraction cannot wrap, as adding a huge length
  // to `at` might.
  if (in.size() - at < length) return std::nullopt;
  e.content = in.substr(at, length);
  e.size = at + length;
  return e;
}

std::string Encode(unsigned char tag, std::string_view content) { return DerElement(tag, content); }

std::string EncodeInteger(unsigned char tag, long value) {
  std::string bytes;
  // The body runs at least once, so 0 still gets its one content byte. 300 becomes 01 2c.
  do {
    bytes.insert(bytes.begin(), static_cast<char>(value & 0xff));
    value >>= 8;
  } while (value > 0);
  // Integers are signed on the wire: 200 is c8, which would read as negative, so it is sent as 00
  // c8.
  if (static_cast<unsigned char>(bytes[0]) & 0x80) bytes.insert(bytes.begin(), '\0');  // stays positive
  return Encode(tag, bytes);
}

}  // namespace

std::vector<LDAPMessageHead> ReadLDAPMessages(std::string_view stream) {
  std::vector<LDAPMessageHead> out;
  while (auto message = ReadElement(stream)) {
    // A TLS handshake record starts with 0x16, so reading stops where a client switches to TLS.
    if (message->tag != kSequence) break;
    auto id = ReadElement(message->content);
    if (!id || id->tag != kInteger || id->content.empty()) break;
    auto op = ReadElement(message->content.substr(id->size));
    if (!op) break;
    LDAPMessageHead head;
    // The id is big-endian: content 01 00 gives 256.
    for (char c : id->content) head.id = (head.id << 8) | static_cast<unsigned char>(c);
    head.op = op->tag;
    head.size = message->size;
    out.push_back(head);
    stream.remove_prefix(message->size);
  }
  return out;
}

std::string SuccessfulExtendedResponse(long id, std::string_view response_name) {
  // The two empty strings are the matched DN and the diagnostic message, which must be present
  // even when there is nothing to say.
  const std::string result = EncodeInteger(kEnumerated, 0) + Encode(kOctetString, "") + Encode(kOctetString, "") +
                             Encode(kResponseName, response_name);
  return Encode(kSequence, EncodeInteger(kInteger, id) + Encode(kExtendedResponse, result));
}

std::string BindResponse(long id, int result_code, std::string_view diagnostic) {
  const std::string result =
      EncodeInteger(kEnumerated, result_code) + Encode(kOctetString, "") + Encode(kOctetString, diagnostic);
  return Encode(kSequence, EncodeInteger(kInteger, id) + Encode(kBindResponse, result));
}

std::string SearchResultEntry(long id, std::string_view dn, std::string_view attribute, std::string_view value) {
  // Values sit in a set even when there is only one, and the attribute is a sequence of its name
  // and that set.
  const std::string attr = Encode(kSequence, Encode(kOctetString, attribute) + Encode(kSet, Encode(kOctetString, value)));
  const std::string entry = Encode(kOctetString, dn) + Encode(kSequence, attr);
  return Encode(kSequence, EncodeInteger(kInteger, id) + Encode(kSearchResultEntry, entry));
}

std::string SearchResultEntry(long id, std::string_view dn,
                              const std::vector<std::pair<std::string, std::string>>& attributes) {
  // With no attributes the list stays empty but is still wrapped below, giving an entry that has
  // only a DN.
  std::string list;
  for (const auto& [name, value] : attributes) {
    list += Encode(kSequence, Encode(kOctetString, name) + Encode(kSet, Encode(kOctetString, value)));
  }
  const std::string entry = Encode(kOctetString, dn) + Encode(kSequence, list);
  return Encode(kSequence, EncodeInteger(kInteger, id) + Encode(kSearchResultEntry, entry));
}

std::string SearchResultReference(long id, const std::vector<std::string>& urls) {
  std::string list;
  // The URLs lie directly inside the operation, with no sequence around them, because the
  // operation's tag takes the place of the sequence tag.
  for (const std::string& url : urls) list += Encode(kOctetString, url);
  return Encode(kSequence, EncodeInteger(kInteger, id) + Encode(kSearchResultReference, list));
}

namespace {

// The page size and cookie of the paged results control in the search request
// at the start of `message`.
std::optional<std::pair<long, std::string>> PagedSearchControl(std::string_view message) {
  // LDAPMessage: id, the request, then [0] controls, each a sequence of type,
  // criticality (optional) and value; the paged results value is a sequence
  // of the size and the cookie.
  auto whole = ReadElement(message);
  if (!whole) return std::nullopt;
  std::string_view rest = whole->content;
  for (auto e = ReadElement(rest); e; rest.remove_prefix(e->size), e = ReadElement(rest)) {
    if (e->tag != kControls) continue;
    std::string_view controls = e->content;
    for (auto c = ReadElement(controls); c; controls.remove_prefix(c->size), c = ReadElement(controls)) {
      std::string_view fields = c->content;
      auto type = ReadElement(fields);
      if (!type || type->content != kPagedResultsOID) continue;
      fields.remove_prefix(type->size);
      auto value = ReadElement(fields);
      if (value && value->tag != kOctetString) {  // the criticality came first
        fields.remove_prefix(value->size);
        value = ReadElement(fields);
      }
      if (!value) return std::nullopt;
      auto sequence = ReadElement(value->content);
      if (!sequence) return std::nullopt;
      auto size = ReadElement(sequence->content);
      if (!size) return std::nullopt;
      auto cookie = ReadElement(sequence->content.substr(size->size));
      if (!cookie) return std::nullopt;
      long page_size = 0;
      for (char c : size->content) page_size = (page_size << 8) | static_cast<unsigned char>(c);
      return std::pair<long, std::string>(page_size, std::string(cookie->content));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PagedSearchCookie(std::string_view message) {
  auto control = PagedSearchControl(message);
  if (!control) return std::nullopt;
  return control->second;
}

std::optional<int> PagedSearchSize(std::string_view message) {
  auto control = PagedSearchControl(message);
  if (!control) return std::nullopt;
  return static_cast<int>(control->first);
}

std::string UnreadableSearchResultEntry(long id, std::string_view dn) {
  // An attribute whose values are an integer instead of a set of strings.
  const std::string attr = Encode(kSequence, Encode(kOctetString, "cn") + EncodeInteger(kInteger, 7));
  const std::string entry = Encode(kOctetString, dn) + Encode(kSequence, attr);
  return Encode(kSequence, EncodeInteger(kInteger, id) + Encode(kSearchResultEntry, entry));
}

std::string FailedSearchResultDone(long id, int result_code, std::string_view diagnostic) {
  const std::string result =
      EncodeInteger(kEnumerated, result_code) + Encode(kOctetString, "") + Encode(kOctetString, diagnostic);
  return Encode(kSequence, EncodeInteger(kInteger, id) + Encode(kSearchResultDone, result));
}

std::string PagedSearchResultDone(long id, std::string_view cookie) {
  const std::string result = EncodeInteger(kEnumerated, 0) + Encode(kOctetString, "") + Encode(kOctetString, "");
  // The size of 0 gives no estimate of the total. An empty cookie tells the client that this was
  // the last page.
  const std::string value = Encode(kSequence, EncodeInteger(kInteger, 0) + Encode(kOctetString, cookie));
  const std::string control = Encode(kSequence, Encode(kOctetString, kPagedResultsOID) + Encode(kOctetString, value));
  // Controls follow the operation as its sibling; placed inside the result they would not be found
  // as controls.
  return Encode(kSequence, EncodeInteger(kInteger, id) + Encode(kSearchResultDone, result) + Encode(kControls, control));
}

}  // namespace krel::testing
