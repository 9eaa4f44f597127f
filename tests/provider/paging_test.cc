// The end of a paged search is decided by the cookie alone, against a server
// that answers by hand with exactly the pages a test scripts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "provider/ldap.h"
#include "provider/paged_search.h"
#include "support/ldap_wire.h"
#include "support/log_capture.h"
#include "support/raw_listener.h"

namespace krel::provider {
namespace {

using ::testing::HasSubstr;

struct ScriptedPage {
  int entries = 0;
  std::string cookie;
  bool unreadable_entry = false;
};

// Answers the n-th search request with the n-th page; every entry has a uid
// that counts across pages. Nothing else the client sends is answered.
class ScriptedDirectory {
 public:
  explicit ScriptedDirectory(std::vector<ScriptedPage> pages)
      : pages_(std::move(pages)), listener_([this](std::string& unanswered) { return Answer(unanswered); }) {}

  LDAPProvider Reader() const {
    config::LDAPCredentials creds;
    creds.url = "127.0.0.1";
    creds.port = listener_.port();
    return LDAPProvider(creds);  // no user DN: no bind
  }

 private:
  std::string Answer(std::string& unanswered) {
    std::string reply;
    for (const testing::LDAPMessageHead& m : testing::ReadLDAPMessages(unanswered)) {
      unanswered.erase(0, m.size);
      if (m.op != testing::kLDAPSearchRequest || next_ >= pages_.size()) continue;
      const ScriptedPage& page = pages_[next_++];
      for (int i = 0; i < page.entries; ++i) {
        const std::string uid = "user" + std::to_string(++uid_);
        reply += testing::SearchResultEntry(m.id, "uid=" + uid + ",dc=x", "uid", uid);
      }
      if (page.unreadable_entry) reply += testing::UnreadableSearchResultEntry(m.id, "uid=broken,dc=x");
      reply += testing::PagedSearchResultDone(m.id, page.cookie);
    }
    return reply;
  }

  std::vector<ScriptedPage> pages_;
  std::size_t next_ = 0;
  int uid_ = 0;
  testing::RawListener listener_;
};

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

TEST(PagedSearchTest, OnlyAnEmptyCookieEndsTheSearch) {
  std::vector<ScriptedPage> hundred_empty = EmptyPagesWithFreshCookies(kMaxEmptyPagesInARow);
  hundred_empty.push_back({2, ""});
  const std::vector<PagingCase> cases = {
      {"pages until the empty cookie", {{3, "a"}, {3, "b"}, {1, ""}}, 7, ""},
      {"an empty page with a cookie goes on", {{2, "a"}, {0, "b"}, {0, "c"}, {3, ""}}, 5, ""},
      {"an empty last page", {{2, "a"}, {0, ""}}, 2, ""},
      {"as many empty pages in a row as allowed", hundred_empty, 2, ""},
      {"the same cookie twice in a row", {{2, "a"}, {1, "a"}}, 2,
       "ldap: the server sent the same paging cookie twice in a row"},
      {"too many empty pages in a row", EmptyPagesWithFreshCookies(kMaxEmptyPagesInARow + 1), 0,
       "ldap: the server sent more than 100 empty pages in a row"},
      {"an entry that cannot be read", {{2, "a"}, {1, "b", true}, {5, ""}}, 2, "cannot read"},
  };
  for (const PagingCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    ScriptedDirectory directory(c.pages);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto conn = directory.Reader().Conn(ctx);
    ASSERT_TRUE(conn) << conn.error().Message();
    PagedSearch search(logger::Parameterized("LDAPProvider"), *conn, "dc=x", "(objectClass=*)");
    std::size_t entries = 0;
    base::Error err;
    for (;;) {
      auto page = search.Next(ctx);
      if (!page) {
        err = page.error();
        break;
      }
      if (!*page) break;
      entries += (*page)->size();
    }
    EXPECT_EQ(entries, c.want_entries);
    if (c.want_error.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_THAT(err.Message(), HasSubstr(c.want_error));
      EXPECT_THAT(logs.Text(), ::testing::ContainsRegex("\\[ERRO\\] [^\n]*LDAPProvider\\.searchEntries\\."));
      // Nothing follows an error.
      auto after = search.Next(ctx);
      EXPECT_TRUE(after && !*after);
    }
  }
}

}  // namespace
}  // namespace krel::provider
