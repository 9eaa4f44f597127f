/*
 * Pins how the JSON body of an upload reply becomes an UploadResult: which key supplies the
 * status, which bodies are refused and with what message, and how the result prints. One table
 * holds bodies that must decode, the other bodies that must fail, and the last test formats a
 * result without decoding.
 */
#include "transport/upload_result.h"

#include <gtest/gtest.h>

namespace krel::transport {
namespace {

TEST(DecodeUploadResultTest, FindsStatusTheWayItIsWritten) {
  struct Case {
    const char* body;
    const char* status;
  };
  // Keys match in any letter case and the last string wins, so "first" followed by "last" gives
  // "last", while a null leaves the earlier value alone. Only the top level counts: a nested
  // status is ignored even when it is a number. With no match, or a bare null as the body,
  // decoding succeeds with an empty status.
  const Case cases[] = {
      {R"({"status":"ok"})", "ok"},
      {R"({"Status":"ok"})", "ok"},
      {R"( {"sTaTuS" : "ok"} )", "ok"},
      {R"({"status":"first","STATUS":"last"})", "last"},
      {R"({"status":"kept","status":null})", "kept"},
      {R"({"nested":{"status":"no"},"list":[{"status":1}]})", ""},
      {R"({"statuses":"no","stat":"no"})", ""},
      {R"({"status":""})", ""},
      {R"({"status":"\u00e9t\u00e9 \"quoted\""})", "\xc3\xa9t\xc3\xa9 \"quoted\""},
      {"null", ""},
      {"{}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = DecodeUploadResult(c.body);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, c.status);
  }
}

TEST(DecodeUploadResultTest, RefusesWhatIsNotAnObjectWithAStringStatus) {
  struct Case {
    const char* body;
    const char* message;  // empty: only that it fails
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {" \r\n\t", "unexpected end of JSON input"},
      {"[]", "cannot decode a JSON array as an upload result"},
      {R"("ok")", "cannot decode a JSON string as an upload result"},
      {"42", "cannot decode a JSON number as an upload result"},
      {"true", "cannot decode a JSON boolean as an upload result"},
      {R"({"status":7})", "cannot decode a JSON number as the upload status"},
      {R"({"status":{"code":"ok"}})", "cannot decode a JSON object as the upload status"},
      {R"({"status":["ok"]})", "cannot decode a JSON array as the upload status"},
      {R"({"status":"ok"} trailing)", ""},
      {R"({"status":"ok")", ""},
      {"<html></html>", ""},
      // A wrong kind of value does not hide broken JSON after it.
      {R"({"status":1,)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = DecodeUploadResult(c.body);
    ASSERT_FALSE(r) << r->status;
    // Rows with a message are type errors or empty input and must match it exactly. The others are
    // syntax errors, where just the prefix is fixed and the parser's own wording may vary.
    if (*c.message != '\0') {
      EXPECT_EQ(r.error().Message(), c.message);
    } else {
      EXPECT_TRUE(r.error().Message().starts_with("invalid JSON: ")) << r.error().Message();
    }
  }
}

TEST(DecodeUploadResultTest, ResultIsWrittenWithItsFieldName) {
  EXPECT_EQ(fmt::format("{}", UploadResult{"accepted"}), "{Status:accepted}");
}

}  // namespace
}  // namespace krel::transport
