// The end of a paged search: only an empty cookie ends it, and a server that
// makes no progress is caught by what it sends, against a server that answers
// by hand with exactly the pages a test scripts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "provider/ldap.h"
#include "provider/paged_search.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/scripted_directory.h"

namespace krel::provider {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScriptedDirectory;
using testing::ScriptedPage;

LDAPProvider ReaderOf(const ScriptedDirectory& directory) {
  config::LDAPCredentials creds;
  creds.host = "127.0.0.1";
  creds.port = directory.Port();
  return LDAPProvider(creds);  // no user DN: no bind
}

struct SearchOutcome {
  std::size_t entries = 0;
  base::Error err;
  std::size_t references = 0;
};

SearchOutcome ReadAll(const ScriptedDirectory& directory) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto conn = ReaderOf(directory).Conn(ctx);
  if (!conn) return {0, conn.error()};
  PagedSearch search(logger::Parameterized("LDAPProvider"), **conn, "dc=x", "(objectClass=*)");
  SearchOutcome out;
  for (;;) {
    auto page = search.Next(ctx);
    if (!page) {
      out.err = page.error();
      // Nothing follows an error.
      auto after = search.Next(ctx);
      if (!after || *after) out.err = base::Error::New("a page followed the error");
      break;
    }
    if (!*page) break;
    out.entries += (*page)->size();
  }
  out.references = search.References();
  return out;
}

struct PagingCase {
  std::string name;
  std::vector<ScriptedPage> pages;
  std::size_t want_entries;  // read before the end or the error
  std::string want_error;    // empty: the search completes
};

std::vector<ScriptedPage> EmptyPagesWithFreshCookies(int count) {
  std::vector<ScriptedPage> pages;
  for (int i = 0; i < count; ++i) pages.push_back({0, "c" + std::to_string(i)});
  return pages;
}

TEST(PagedSearchTest, OnlyAnEmptyCookieEndsTheSearchAndNoProgressIsAnError) {
  std::vector<ScriptedPage> hundred_empty = EmptyPagesWithFreshCookies(kMaxEmptyPagesInARow);
  hundred_empty.push_back({2, ""});
  // Active Directory's way: the same cookie on every page, new entries each time.
  std::vector<ScriptedPage> same_cookie(12, ScriptedPage{100, "opaque"});
  same_cookie.push_back({4, ""});
  const std::string twice = "ldap: the server sent the entry uid=user1,ou=users,dc=x twice in one search";
  const std::vector<PagingCase> cases = {
      {"pages until the empty cookie", {{3, "a"}, {3, "b"}, {1, ""}}, 7, ""},
      {"the same cookie on every page while the entries are new", same_cookie, 1204, ""},
      {"an empty page with a cookie goes on", {{2, "a"}, {0, "b"}, {0, "c"}, {3, ""}}, 5, ""},
      {"an empty last page", {{2, "a"}, {0, ""}}, 2, ""},
      {"as many empty pages in a row as allowed", hundred_empty, 2, ""},
      {"a page sent again", {{2, "a"}, {2, "b", false, 0}, {1, ""}}, 2, twice},
      {"cookies that cycle a, b, a, b", {{2, "a"}, {2, "b"}, {2, "a", false, 0}, {2, "b"}, {2, "a", false, 0}}, 4,
       twice},
      {"one entry again in the middle of a page", {{3, "a"}, {3, "a", false, 2}, {1, ""}}, 3,
       "ldap: the server sent the entry uid=user3,ou=users,dc=x twice in one search"},
      {"too many empty pages in a row", EmptyPagesWithFreshCookies(kMaxEmptyPagesInARow + 1), 0,
       "ldap: the server sent more than 100 empty pages in a row"},
      {"an entry that cannot be read", {{2, "a"}, {1, "b", true}, {5, ""}}, 2, "cannot read"},
  };
  for (const PagingCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    ScriptedDirectory directory(c.pages);
    const SearchOutcome out = ReadAll(directory);
    EXPECT_EQ(out.entries, c.want_entries);
    if (c.want_error.empty()) {
      EXPECT_FALSE(out.err) << out.err.Message();
    } else {
      ASSERT_TRUE(out.err);
      EXPECT_THAT(out.err.Message(), HasSubstr(c.want_error));
      EXPECT_THAT(logs.Text(), ::testing::ContainsRegex("\\[ERRO\\] [^\n]*LDAPProvider\\.searchEntries\\."));
    }
    EXPECT_THAT(logs.Text(), Not(HasSubstr("same paging cookie")));
  }
}

// The next page is asked for before this one is handed on, so the server
// prepares it while the caller converts; a read cancelled meanwhile
// abandons that request, and one that goes on reads its answer.
TEST(PagedSearchTest, AsksForTheNextPageBeforeHandingOnThisOneAndAbandonsItWhenCancelled) {
  for (bool cancel_after_first : {false, true}) {
    SCOPED_TRACE(cancel_after_first ? "cancelled after the first page" : "read to the end");
    ScriptedDirectory directory({{3, "a"}, {3, "b"}, {1, ""}});
    // The connection unbinds when the context it was made under ends, which
    // ends every request; the search's own context ends alone.
    auto [conn_ctx, close] = base::WithCancel(base::Background());
    auto [ctx, cancel] = base::WithCancel(conn_ctx);
    auto conn = ReaderOf(directory).Conn(conn_ctx);
    ASSERT_TRUE(conn) << conn.error().Message();
    PagedSearch search(logger::Parameterized("LDAPProvider"), **conn, "dc=x", "(objectClass=*)");
    auto first = search.Next(ctx);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->size(), 3u);
    // Asked for with the first page's cookie, and no call of ours since.
    ASSERT_TRUE(testing::Eventually([&] { return directory.CookiesReceived().size() == 2; }));
    EXPECT_THAT(directory.CookiesReceived(), ElementsAre("", "a"));
    if (cancel_after_first) {
      cancel();
      auto after = search.Next(ctx);
      ASSERT_FALSE(after);
      EXPECT_EQ(after.error(), ctx->Err());
      EXPECT_TRUE(testing::Eventually([&] { return directory.AbandonsReceived() == 1; }));
      continue;
    }
    std::size_t entries = (*first)->size();
    for (;;) {
      auto page = search.Next(ctx);
      ASSERT_TRUE(page) << page.error().Message();
      if (!*page) break;
      entries += (*page)->size();
    }
    EXPECT_EQ(entries, 7u);
    EXPECT_THAT(directory.CookiesReceived(), ElementsAre("", "a", "b"));
    EXPECT_EQ(directory.AbandonsReceived(), 0);
  }
}

// Whatever cookie the server sent goes back, a repeated one included.
TEST(PagedSearchTest, SendsBackTheCookieAsGiven) {
  ScriptedDirectory directory({{1, "x"}, {1, "x"}, {1, std::string("\0\x01", 2)}, {1, ""}});
  const SearchOutcome out = ReadAll(directory);
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(out.entries, 4u);
  EXPECT_THAT(directory.CookiesReceived(), ElementsAre("", "x", "x", std::string("\0\x01", 2)));
}

// Search references (a search from a domain's root gets them for the
// configuration and DNS partitions) are logged once each and never shorten
// the read.
TEST(PagedSearchTest, ReferencesAreLoggedOnceAndNotFollowed) {
  const std::vector<std::string> refs = {"ldap://corp.test/CN=Configuration,DC=corp,DC=test",
                                         "ldap://DomainDnsZones.corp.test/DC=DomainDnsZones,DC=corp,DC=test"};
  testing::LogCapture logs;
  logger::SetHideTime(true);
  ScriptedDirectory directory({{2, "a", false, -1, refs}, {0, "b", false, -1, {refs[0]}}, {3, "", false, -1, refs}});
  const SearchOutcome out = ReadAll(directory);
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(out.entries, 5u);
  EXPECT_EQ(out.references, 2u);
  for (const std::string& ref : refs) {
    const std::string line = "LDAPProvider.searchEntries: [baseDN:dc=x,filter:(objectClass=*),pagingSize:100] "
                             "search reference not followed: " + ref;
    const std::string text = logs.Text();
    EXPECT_EQ(text.find(line), text.rfind(line)) << "logged more than once: " << ref;
    EXPECT_THAT(text, HasSubstr("[DEBU] " + line));
  }
}

}  // namespace
}  // namespace krel::provider
