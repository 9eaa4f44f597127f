// Search filters as libldap encodes them for a search, without a server.
#include "provider/search_filter.h"

#include <gtest/gtest.h>

namespace krel::provider {
namespace {

TEST(SearchFilterTest, GoodAndBadFilters) {
  struct Case {
    const char* filter;
    bool valid;
  };
  const Case cases[] = {
      {"(objectClass=*)", true},
      {"(&(objectCategory=person)(objectClass=user))", true},
      {"(|(mail=*@a.org)(!(cn=x)))", true},
      {"(cn=*a*b*)", true},
      {"(cn>=a)", true},
      {"(cn~=a)", true},
      {"(userAccountControl:1.2.840.113556.1.4.803:=2)", true},
      {"(cn:dn:2.4.8.10:=a)", true},
      {"(cn=a\\28b\\29)", true},
      {"(cn=Ärger)", true},
      {"(&)", true},
      // A single item without parentheses: every search takes it the same way.
      {"objectClass=*", true},
      {"(objectClass=inetOrgPerson", false},
      {"(&(a=b)(c=d)", false},
      {"(a=b))", false},
      {"(a=b)(c=d)", false},
      {"((a=b))", false},
      {"()", false},
      {"(=x)", false},
      {"(c n=x)", false},
      {"(cn=a(b)", false},
      {"(cn=a\\zz)", false},
      {"(a=b)x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidSearchFilter(c.filter), c.valid) << c.filter;
  }
}

}  // namespace
}  // namespace krel::provider
