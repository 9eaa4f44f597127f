#include "provider/entry.h"

#include <gtest/gtest.h>
#include <lber.h>

#include <string>
#include <utility>
#include <vector>

#include "provider/entry_decode.h"
#include "provider/ldap_ptr.h"

namespace krel::provider {
namespace {

using namespace std::string_literals;

using Pairs = std::vector<std::pair<std::string, std::vector<std::string>>>;

// What an entry holds, as owned texts, to compare entries by.
Pairs Owned(const Entry& e) {
  Pairs out;
  for (const AttributeView& a : e.Attributes()) {
    out.emplace_back(std::string(a.name), std::vector<std::string>(a.values.begin(), a.values.end()));
  }
  return out;
}

Pairs Owned(const std::vector<Attribute>& attrs) {
  Pairs out;
  for (const Attribute& a : attrs) out.emplace_back(a.name, a.values);
  return out;
}

// A SearchResultEntry as a server encodes it: [APPLICATION 4] { DN,
// { { type, SET { value ... } } ... } }, by liblber.
std::string Encoded(std::string_view dn, const std::vector<Attribute>& attributes) {
  OwningBerElementPtr ber(ber_alloc_t(LBER_USE_DER));
  EXPECT_NE(ber_printf(ber.get(), "t{o{", ber_tag_t{0x64}, dn.data(), ber_len_t{dn.size()}), -1);
  for (const Attribute& a : attributes) {
    EXPECT_NE(ber_printf(ber.get(), "{o[", a.name.data(), ber_len_t{a.name.size()}), -1);
    for (const std::string& v : a.values) EXPECT_NE(ber_printf(ber.get(), "o", v.data(), ber_len_t{v.size()}), -1);
    EXPECT_NE(ber_printf(ber.get(), "]}"), -1);
  }
  EXPECT_NE(ber_printf(ber.get(), "}}"), -1);
  berval* flat = nullptr;
  EXPECT_EQ(ber_flatten(ber.get(), &flat), 0);
  std::string bytes(flat->bv_val, flat->bv_len);
  ber_bvfree(flat);
  return bytes;
}

// Bytes that are no text: a GUID with NUL, 0xFF and bytes that read as
// white space, which the entry must keep exactly.
const std::string kGUID = "\x00\x01\xff\x20\x09\x0a\x0d\x00\x7f\x80\xc3\x28\x00\x00\x00\x00"s;

std::vector<Attribute> Awkward() {
  std::vector<Attribute> attrs = {
      {"objectGUID", {kGUID}},
      {"description", {"one\0two"s, "", " padded "}},  // an embedded NUL, an empty value
      {"noValues", {}},
      {"", {"a nameless attribute"}},
      {"mail", {"a@b.org", "a@b.org"}},  // a repeated value stays repeated
  };
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back("value " + std::to_string(i));
  for (int i = 0; i < 200; ++i) attrs.push_back({"attr" + std::to_string(i), {std::to_string(i)}});
  attrs.push_back({"member", many});
  return attrs;
}

TEST(EntryTest, KeepsEveryByteOfNamesAndValuesInOrder) {
  const std::vector<Attribute> attrs = Awkward();
  const std::string dn = "CN=Ivan \0Petrov,DC=Ex"s;
  const Entry made(dn, attrs);
  EntryBuilder builder;
  auto decoded = DecodeEntryEncoding(Encoded(dn, attrs), builder);
  ASSERT_TRUE(decoded) << decoded.error().Message();
  for (const Entry* e : std::vector<const Entry*>{&made, &*decoded}) {
    EXPECT_EQ(e->DN(), dn);
    EXPECT_EQ(Owned(*e), Owned(attrs));
    ASSERT_EQ(e->Attributes().size(), attrs.size());
    EXPECT_EQ(e->Attributes()[0].values[0].size(), 16u);
    EXPECT_TRUE(e->Attributes()[2].values.empty());
  }
}

// A copy has a block of its own: it outlives the entry it was made from
// (AddressSanitizer sees any view left behind), and so does the entry a
// move made, which keeps the block and the views taken from it.
TEST(EntryTest, CopiesAndMovesOutliveTheirSource) {
  const std::vector<Attribute> attrs = Awkward();
  Entry copy;
  Entry moved;
  std::string_view view_before_move;
  {
    Entry source("cn=x", attrs);
    copy = source;
    view_before_move = source.Attributes()[1].values[0];
    moved = std::move(source);
    EXPECT_TRUE(source.DN().empty() && source.Attributes().empty()) << "the entry moved from still views the block";
  }
  EXPECT_EQ(copy.DN(), "cn=x");
  EXPECT_EQ(Owned(copy), Owned(attrs));
  EXPECT_EQ(Owned(moved), Owned(attrs));
  EXPECT_EQ(moved.Attributes()[1].values[0].data(), view_before_move.data());
  EXPECT_NE(copy.Attributes()[1].values[0].data(), view_before_move.data());

  const Entry empty;
  const Entry copy_of_empty = empty;
  EXPECT_TRUE(copy_of_empty.DN().empty());
  EXPECT_TRUE(copy_of_empty.Attributes().empty());
  const Entry only_dn("cn=only", {});
  EXPECT_EQ(Entry(only_dn).DN(), "cn=only");
}

// One builder serves the entries of a page: each entry holds only its own.
TEST(EntryTest, ABuilderKeptAcrossEntriesMixesNothing) {
  EntryBuilder builder;
  auto first = DecodeEntryEncoding(Encoded("cn=a", Awkward()), builder);
  auto second = DecodeEntryEncoding(Encoded("cn=b", {{"uid", {"b"}}}), builder);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(Owned(*first), Owned(Awkward()));
  EXPECT_EQ(second->DN(), "cn=b");
  EXPECT_EQ(Owned(*second), (Pairs{{"uid", {"b"}}}));
}

TEST(EntryTest, AnEncodingNotOfTheEntrysShapeIsAnError) {
  const std::string good = Encoded("cn=u", {{"uid", {"u"}}, {"mail", {"u@ex.org"}}});
  std::string value_not_a_string = good;
  value_not_a_string[value_not_a_string.find("u@ex.org") - 2] = 0x02;  // an INTEGER where a value goes
  std::string value_past_its_set = good;
  value_past_its_set[good.find("uid") + 6] = 0x05;  // "u" said to be 5 bytes long, into the next attribute
  const struct {
    std::string name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"nothing", "", "LDAP Result Code -4 \"Decoding error\": cannot read the DN of an entry"},
      {"cut short", good.substr(0, good.size() - 3),
       "LDAP Result Code -4 \"Decoding error\": cannot read the DN of an entry"},
      {"a value not an octet string", value_not_a_string,
       "LDAP Result Code -4 \"Decoding error\": cannot read an attribute of cn=u"},
      {"a value past the end of its set", value_past_its_set,
       "LDAP Result Code -4 \"Decoding error\": cannot read an attribute of cn=u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EntryBuilder builder;
    auto entry = DecodeEntryEncoding(c.bytes, builder);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace krel::provider
