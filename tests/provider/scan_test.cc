#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "provider/ldap.h"
#include "support/log_capture.h"
#include "support/slapd_fixture.h"

namespace krel::provider {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::SlapdFixture;


// The read(2)-like calls this process has made so far.
std::uint64_t ReadCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "syscr:") return value;
  }
  return 0;
}

// The value of `name` in `e`; empty when it has none.
std::string ValueOf(const Entry& e, const std::string& name) {
  for (const AttributeView& a : e.Attributes()) {
    if (a.name == name && !a.values.empty()) return std::string(a.values.front());
  }
  return "";
}

std::vector<PackEntries> ReadAll(DirectoryReader& scan) {
  std::vector<PackEntries> out;
  while (auto p = scan.Next()) out.push_back(std::move(*p));
  return out;
}

class ScanTest : public ::testing::Test {
 protected:
  LDAPProvider reader() const { return LDAPProvider(slapd_.Credentials()); }

  // Every entry of one scan of ou=users; an error fails the test. `reads`
  // gets the read calls that reading the entries made.
  std::vector<Entry> ScanUsers(std::uint64_t* reads = nullptr) const {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto packs = reader().Scan(ctx, {{{SlapdFixture::kUsersDN}, {"(objectClass=inetOrgPerson)"}, 0}});
    EXPECT_TRUE(packs.has_value()) << packs.error().Message();
    if (!packs) return {};
    const std::uint64_t before = ReadCalls();
    std::vector<Entry> entries;
    for (PackEntries& p : ReadAll(**packs)) {
      EXPECT_FALSE(p.err) << p.err.Message();
      for (Entry& e : p.items) entries.push_back(std::move(e));
    }
    if (reads) *reads = ReadCalls() - before;
    return entries;
  }

  SlapdFixture slapd_;
  testing::LogCapture logs_;
};

TEST_F(ScanTest, PagesOfAHundredFollowTheCookie) {
  slapd_.AddUsers(1, 250);
  ASSERT_EQ(slapd_.Start(), "");
  auto [ctx, cancel] = base::WithCancel(base::Background());

  auto packs = reader().Scan(ctx, {{{SlapdFixture::kUsersDN}, {"(objectClass=inetOrgPerson)"}, 7}});
  ASSERT_TRUE(packs.has_value()) << packs.error().Message();
  std::vector<std::size_t> sizes;
  std::set<std::string> dns;
  for (const PackEntries& p : ReadAll(**packs)) {
    EXPECT_FALSE(p.err) << p.err.Message();
    EXPECT_EQ(p.index, 7);
    sizes.push_back(p.items.size());
    for (const Entry& e : p.items) dns.emplace(e.DN());
  }
  EXPECT_THAT(sizes, ElementsAre(100u, 100u, 50u));
  EXPECT_EQ(dns.size(), 250u);
  cancel();
}

// Filters are the outer loop and base DNs the inner one; every pack carries
// its definition's index; a search that finds nothing sends no pack; an entry
// found by two searches comes twice.
TEST_F(ScanTest, SearchesRunInOrderAndKeepTheirIndex) {
  for (const char* ou : {"a", "b", "c"}) {
    slapd_.AddLDIF(fmt::format("dn: ou={},{}\nobjectClass: organizationalUnit\nou: {}\n", ou,
                               SlapdFixture::kBaseDN, ou));
    for (const char* prefix : {"x", "y"}) {
      slapd_.AddLDIF(
          fmt::format("dn: uid={0}{1},ou={1},{2}\nobjectClass: inetOrgPerson\nuid: {0}{1}\n"
                      "cn: {0}{1}\nsn: {0}{1}\n",
                      prefix, ou, SlapdFixture::kBaseDN));
    }
  }
  ASSERT_EQ(slapd_.Start(), "");
  const std::string a = fmt::format("ou=a,{}", SlapdFixture::kBaseDN);
  const std::string b = fmt::format("ou=b,{}", SlapdFixture::kBaseDN);
  const std::string c = fmt::format("ou=c,{}", SlapdFixture::kBaseDN);
  std::vector<SearchParams> list = {
      {{a, b, c}, {"(uid=x*)", "(uid=y*)"}, 0},
      {{a}, {"(uid=nobody)"}, 1},
      {{b}, {"(uid=xb)"}, 2},
  };
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto packs = reader().Scan(ctx, list);
  ASSERT_TRUE(packs.has_value()) << packs.error().Message();

  std::vector<std::pair<int, std::string>> got;
  for (const PackEntries& p : ReadAll(**packs)) {
    EXPECT_FALSE(p.err) << p.err.Message();
    for (const Entry& e : p.items) got.emplace_back(p.index, ValueOf(e, "uid"));
  }
  EXPECT_THAT(got, ElementsAre(std::pair(0, "xa"), std::pair(0, "xb"), std::pair(0, "xc"), std::pair(0, "ya"),
                               std::pair(0, "yb"), std::pair(0, "yc"), std::pair(2, "xb")));
  cancel();
}

// Entries arrive byte for byte: a DN and values outside ASCII, every value of
// a multi-valued attribute in the server's order, binary values with NUL bytes.
TEST_F(ScanTest, EntriesKeepEveryValueByteForByte) {
  const std::string dn = fmt::format("uid=j\xc3\xbcrgen,{}", SlapdFixture::kUsersDN);
  slapd_.AddLDIF(
      "dn:: dWlkPWrDvHJnZW4sb3U9dXNlcnMsZGM9cGVsbG9yYW4sZGM9bG9jYWw=\nobjectClass: inetOrgPerson\n"
      "uid:: asO8cmdlbg==\ncn:: SsO8cmdlbiBNw7xsbGVy\nsn: M\n"
      "mail: first@pelloran.local\nmail: second@pelloran.local\nmail: third@pelloran.local\n"
      "jpegPhoto:: AAEC/wA=\n");
  ASSERT_EQ(slapd_.Start(), "");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto packs = reader().Scan(ctx, {{{SlapdFixture::kUsersDN}, {"(objectClass=inetOrgPerson)"}, 0}});
  ASSERT_TRUE(packs.has_value()) << packs.error().Message();
  std::vector<Entry> entries;
  for (PackEntries& p : ReadAll(**packs)) {
    ASSERT_FALSE(p.err) << p.err.Message();
    for (Entry& e : p.items) entries.push_back(std::move(e));
  }
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].DN(), dn);
  auto values = [&](const std::string& name) {
    for (const AttributeView& a : entries[0].Attributes()) {
      if (a.name == name) return std::vector<std::string>(a.values.begin(), a.values.end());
    }
    return std::vector<std::string>{};
  };
  EXPECT_THAT(values("mail"), ElementsAre("first@pelloran.local", "second@pelloran.local", "third@pelloran.local"));
  EXPECT_THAT(values("cn"), ElementsAre("J\xc3\xbcrgen M\xc3\xbcller"));
  EXPECT_THAT(values("jpegPhoto"), ElementsAre(std::string("\x00\x01\x02\xff\x00", 5)));
  EXPECT_THAT(values("uid"), ElementsAre("j\xc3\xbcrgen"));
  cancel();
}

TEST_F(ScanTest, AFailedSearchEndsTheScanWithOneErrorPack) {
  slapd_.AddUsers(1, 3);
  ASSERT_EQ(slapd_.Start(), "");
  std::vector<SearchParams> list = {
      {{SlapdFixture::kUsersDN}, {"(uid=user1)"}, 0},
      {{fmt::format("ou=missing,{}", SlapdFixture::kBaseDN)}, {"(objectClass=*)"}, 1},
      {{SlapdFixture::kUsersDN}, {"(uid=user2)"}, 2},
  };
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto packs = reader().Scan(ctx, list);
  ASSERT_TRUE(packs.has_value()) << packs.error().Message();
  std::vector<PackEntries> got = ReadAll(**packs);

  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].err);
  EXPECT_EQ(got[0].index, 0);
  ASSERT_EQ(got[0].items.size(), 1u);
  EXPECT_EQ(ValueOf(got[0].items[0], "uid"), "user1");
  ASSERT_TRUE(got[1].err);
  EXPECT_EQ(got[1].index, 1);
  EXPECT_TRUE(got[1].items.empty());
  EXPECT_THAT(got[1].err.Message(), HasSubstr("No such object"));
  EXPECT_THAT(logs_.Text(), HasSubstr("LDAPProvider.searchEntries.Conn.Search: [baseDN:ou=missing,"
                                      "dc=pelloran,dc=local,filter:(objectClass=*),pagingSize:100] " +
                                      got[1].err.Message()));
  EXPECT_THAT(logs_.Text(), HasSubstr("LDAPProvider.Scan.pipe: " + got[1].err.Message()));
  cancel();
}

TEST_F(ScanTest, EmptyListConnectsAndClosesAtOnce) {
  ASSERT_EQ(slapd_.Start(), "");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto packs = reader().Scan(ctx, {});
  ASSERT_TRUE(packs.has_value()) << packs.error().Message();
  EXPECT_TRUE(ReadAll(**packs).empty());

  // Without a server there is no queue at all, only the error.
  slapd_.Stop();
  auto failed = reader().Scan(ctx, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(logs_.Text(), HasSubstr("LDAPProvider.Scan.connect.NESTED: " + failed.error().Message()));
  cancel();
}

// A read cut off by its context must never look complete: the caller sees
// the context's error as the last pack, and nothing after it.
TEST_F(ScanTest, CancelledScanEndsWithTheContextError) {
  slapd_.AddUsers(1, 450);
  ASSERT_EQ(slapd_.Start(), "");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto packs = reader().Scan(ctx, {{{SlapdFixture::kUsersDN}, {"(objectClass=inetOrgPerson)"}, 3}});
  ASSERT_TRUE(packs.has_value()) << packs.error().Message();

  auto first = (*packs)->Next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->items.size(), 100u);
  cancel();
  std::vector<PackEntries> rest = ReadAll(**packs);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_TRUE(rest.back().err.Is(base::ErrCanceled())) << rest.back().err.Message();
  EXPECT_EQ(rest.back().index, 3);
  EXPECT_FALSE((*packs)->Next().has_value());
}

// Several definitions, filters and base DNs run in that order (definition,
// then filter, then base DN), each page tagged with its definition's index.
TEST_F(ScanTest, SearchesRunInDefinitionFilterBaseDNOrder) {
  slapd_.AddUsers(1, 4);
  ASSERT_EQ(slapd_.Start(), "");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::vector<SearchParams> list = {
      {{SlapdFixture::kUsersDN, SlapdFixture::kBaseDN}, {"(uid=user1)", "(uid=user2)"}, 5},
      {{}, {"(uid=user3)"}, 6},  // no base DN: nothing to search
      {{SlapdFixture::kUsersDN}, {"(uid=user4)"}, 7},
  };
  auto packs = reader().Scan(ctx, list);
  ASSERT_TRUE(packs.has_value()) << packs.error().Message();
  std::vector<std::pair<int, std::string>> got;
  for (const PackEntries& p : ReadAll(**packs)) {
    ASSERT_FALSE(p.err) << p.err.Message();
    for (const Entry& e : p.items) got.emplace_back(p.index, ValueOf(e, "uid"));
  }
  EXPECT_THAT(got, ElementsAre(std::pair(5, "user1"), std::pair(5, "user1"), std::pair(5, "user2"),
                               std::pair(5, "user2"), std::pair(7, "user4")));
}

// libldap reads a message with two calls, its length and then the rest,
// unless a buffer under it takes whatever the socket holds: 450 entries must
// cost far fewer reads than entries, not two each.
TEST_F(ScanTest, EntriesAreReadThroughABufferNotTwoReadsEach) {
  slapd_.AddUsers(1, 450);
  ASSERT_EQ(slapd_.Start(), "");
  std::uint64_t reads = 0;
  std::set<std::string> dns;
  for (const Entry& e : ScanUsers(&reads)) dns.emplace(e.DN());
  EXPECT_EQ(dns.size(), 450u);
  EXPECT_LT(reads, 450u / 2) << reads << " read calls for 450 entries";
}

// A message larger than the read buffer is taken in pieces and still comes
// out whole, between ordinary entries on both sides.
TEST_F(ScanTest, AnEntryLargerThanTheReadBufferArrivesWhole) {
  const std::string long_value(300000, 'x');
  slapd_.AddUsers(1, 2);
  slapd_.AddLDIF(fmt::format("dn: uid=big,{0}\nobjectClass: inetOrgPerson\nuid: big\ncn: big\nsn: big\n"
                             "description: {1}\n",
                             SlapdFixture::kUsersDN, long_value));
  slapd_.AddUsers(3, 2);
  ASSERT_EQ(slapd_.Start(), "");
  std::map<std::string, std::string> descriptions;
  for (const Entry& e : ScanUsers()) descriptions[ValueOf(e, "uid")] = ValueOf(e, "description");
  ASSERT_EQ(descriptions.size(), 5u);
  EXPECT_EQ(descriptions["big"], long_value);
}

}  // namespace
}  // namespace krel::provider
