#include "transport/reply_excerpt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "logger/settings.h"
#include "support/fake_integration_api.h"
#include "support/log_capture.h"
#include "transport/integration_config.h"
#include "transport/transport.h"

namespace krel::transport {
namespace {

using krel::testing::FakeIntegrationAPI;
using krel::testing::LogCapture;
using testing::IntegrationConfig;

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Whether `text` is well-formed UTF-8, as a JSON writer (the status record's
// among them) judges it.
bool ValidUTF8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

TEST(ReplyExcerptTest, QuotesAtMostTheLimitCutBetweenCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string excerpt;
  };
  const std::string a255 = std::string(255, 'a');
  const Case cases[] = {
      {"short", "<html>busy</html>", "<html>busy</html>"},
      {"empty", "", ""},
      {"exactly the limit", std::string(256, 'a'), std::string(256, 'a')},
      {"one byte over", std::string(257, 'a'), std::string(256, 'a') + "... (257 bytes in all)"},
      // The limit falls inside the character after the 255th byte.
      {"two-byte character at the cut", a255 + Repeat("\xc3\xa9", 10), a255 + "... (275 bytes in all)"},
      {"three-byte character at the cut", std::string(254, 'a') + Repeat("\xe2\x82\xac", 10),
       std::string(254, 'a') + "... (284 bytes in all)"},
      {"four-byte character at the cut", std::string(253, 'a') + Repeat("\xf0\x9d\x84\x9e", 10),
       std::string(253, 'a') + "... (293 bytes in all)"},
      {"character ending at the limit", std::string(254, 'a') + Repeat("\xc3\xa9", 10),
       std::string(254, 'a') + "\xc3\xa9... (274 bytes in all)"},
      {"stray bytes", "ok\xff\xfe ok \x80", "ok?? ok ?"},
      {"character cut short by the end", "ok\xe2\x82", "ok??"},
      {"overlong form and surrogate", "\xc0\xaf \xed\xa0\x80", "?? ???"},
      // No character is that long: the cut backs up no further than one could.
      {"run of continuation bytes at the cut", std::string(250, 'a') + std::string(10, '\x80'),
       std::string(250, 'a') + "???... (260 bytes in all)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = ReplyExcerpt(c.text);
    EXPECT_EQ(got, c.excerpt);
    EXPECT_TRUE(ValidUTF8(got));
  }
}

// A 2xx reply of about a megabyte that is not JSON: the error that reaches
// the log and the caller quotes only the start of it.
TEST(ReplyExcerptTest, ABadMegabyteReplyGivesAShortErrorLine) {
  struct Case {
    const char* name;
    std::string body;
    bool cut;  // whether the quote is an excerpt
  };
  // Each string is unclosed, so the token nlohmann quotes runs to the end of
  // the body; the characters are placed so that the cut falls inside one.
  const Case cases[] = {
      {"two-byte characters", "{\"status\":\"" + Repeat("\xc3\xa9", 500'000), true},
      {"three-byte characters", "{\"status\":\"a" + Repeat("\xe2\x82\xac", 350'000), true},
      {"four-byte characters", "{\"status\":\"" + Repeat("\xf0\x9d\x84\x9e", 260'000), true},
      {"digits", "{\"status\":" + std::string(1'000'000, '7') + "e", true},
      {"HTML page", "<html>" + std::string(1'000'000, 'p') + "</html>", false},
  };
  LogCapture log;
  logger::SetHideTime(true);
  FakeIntegrationAPI api;
  for (const Case& c : cases) api.QueueAnswer({200, c.body, "application/json"});
  Transport t = ForSection(base::Background(), IntegrationConfig({.uri = api.URL("/u"), .token = "t"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = t.SendWithResponse(1, "package");
    ASSERT_FALSE(r);
    const std::string& message = r.error().Message();
    EXPECT_TRUE(message.starts_with("invalid JSON: ")) << message;
    EXPECT_LE(message.size(), 400u) << message;
    EXPECT_TRUE(ValidUTF8(message)) << message;
    EXPECT_EQ(message.find("bytes in all)") != std::string::npos, c.cut) << message;
    const std::string line = "[ERRO] Transport.Send.json.Unmarshal: " + message;
    const auto lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << message;
  }
}

}  // namespace
}  // namespace krel::transport
