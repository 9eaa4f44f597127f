/*
 * Pins down errors as values with an identity: a copy equals its source, while a second error with
 * the same text does not. Wrapping and explaining build a chain that Is searches from the outer
 * error towards its causes. An empty Error converts to false and stands for success.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace krel::base {
namespace {

TEST(ErrorTest, EmptyErrorMeansSuccess) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Message(), "");
  EXPECT_TRUE(none.Is(Error{}));
  EXPECT_FALSE(none.Is(Error::New("x")));
}

TEST(ErrorTest, IdentityNotTextDecidesEquality) {
  const Error a = Error::New("file size exceeded");
  const Error same_text = Error::New("file size exceeded");
  const Error copy = a;

  EXPECT_TRUE(copy.Is(a));
  EXPECT_TRUE(copy == a);
  EXPECT_FALSE(same_text.Is(a));
  EXPECT_FALSE(same_text == a);
}

TEST(ErrorTest, WrapKeepsTheCauseFindable) {
  const Error root = Error::New("unauthorized");
  const Error mid = Error::Wrap("send: unauthorized", root);
  const Error top = Error::Wrap("sync: send: unauthorized", mid);

  EXPECT_EQ(top.Message(), "sync: send: unauthorized");
  EXPECT_TRUE(top.Is(root));
  EXPECT_TRUE(top.Is(mid));
  // The search goes from a wrapper to its cause and not back, so a root does not match what was
  // built on it.
  EXPECT_FALSE(root.Is(top));
  EXPECT_FALSE(top.Is(Error::New("unauthorized")));
}

TEST(ErrorTest, ExplainedKeepsTheMessageAndTheIdentityFindable) {
  const Error value = Error::New("integration: server is temporarily unavailable");
  const Error reply = Error::Explained(value, "integration: server is temporarily unavailable (HTTP 503)");
  // Only the explanation grows from layer to layer; the message remains that of `value`, although
  // `package` is two steps away from it.
  const Error package = Error::Explained(reply, "package 2 of 3: " + reply.Explanation());

  EXPECT_EQ(package.Message(), "integration: server is temporarily unavailable");
  EXPECT_EQ(package.Explanation(), "package 2 of 3: integration: server is temporarily unavailable (HTTP 503)");
  EXPECT_TRUE(package.Is(value));
  EXPECT_TRUE(package.Is(reply));
  EXPECT_EQ(value.Explanation(), value.Message());
  // Nothing to explain stays nothing.
  EXPECT_FALSE(Error::Explained(Error{}, "x"));
}

TEST(ErrorTest, ErrorfFormatsAndResultCarriesError) {
  // Fail turns an Error into a failed Result, whatever type the value would have had.
  Result<int> r = Fail(Errorf("unknown comand [{}]", "extra"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "unknown comand [extra]");
  EXPECT_EQ(fmt::format("{}", r.error()), "unknown comand [extra]");

  Result<int> ok = 5;
  EXPECT_EQ(*ok, 5);
}

}  // namespace
}  // namespace krel::base
