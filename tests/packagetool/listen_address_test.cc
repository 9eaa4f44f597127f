/*
 * Runs ParseListenAddress over two tables of address texts. For an accepted text the parsed host
 * and port are compared with the row, and then the loopback verdict and the URL derived from them.
 * For a refused text the whole error message must match, including the quoted input. A new address
 * form needs a row in one of the tables.
 */
#include "packagetool/listen_address.h"

#include <gtest/gtest.h>

#include <string>

namespace krel::packagetool {
namespace {

// Which addresses count as loopback decides whether the receiver may start
// without -allow-remote, so the forms an operator might type are all here.
TEST(ListenAddressTest, FormsAndLoopback) {
  struct Case {
    std::string text;
    std::string host;
    int port;
    bool loopback;
    std::string url;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, true, "http://127.0.0.1:8080"},
      {"127.0.0.1", "127.0.0.1", 0, true, "http://127.0.0.1:0"},
      {"127.0.0.1:", "127.0.0.1", 0, true, "http://127.0.0.1:0"},
      {"127.9.8.7:1", "127.9.8.7", 1, true, "http://127.9.8.7:1"},
      {"[::1]:9000", "::1", 9000, true, "http://[::1]:9000"},
      {"::1", "::1", 0, true, "http://[::1]:0"},
      {"0.0.0.0:80", "0.0.0.0", 80, false, "http://0.0.0.0:80"},
      {"192.0.2.1:65535", "192.0.2.1", 65535, false, "http://192.0.2.1:65535"},
      {"[::]:80", "::", 80, false, "http://[::]:80"},
      // The mapped form reaches the same host, but is refused like any
      // other address that is not plainly loopback.
      {"[::ffff:127.0.0.1]:80", "::ffff:127.0.0.1", 80, false, "http://[::ffff:127.0.0.1]:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseListenAddress(c.text);
    ASSERT_TRUE(parsed) << parsed.error().Message();
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->IsLoopback(), c.loopback);
    // URL takes the port as an argument instead of using the parsed one by itself; passing the
    // parsed port back makes port 0 appear as ":0".
    EXPECT_EQ(parsed->URL(parsed->port), c.url);
  }
}

TEST(ListenAddressTest, Refused) {
  struct Case {
    std::string text;
    std::string message;
  };
  // 65536 is the first number past the range, next to 65535 accepted above. In the last row the
  // input holds one raw escape byte, and the message must show it as the four printable characters
  // \x1b.
  const Case cases[] = {
      {"localhost:80", "-listen [localhost:80]: the host must be an IP address such as 127.0.0.1"},
      {"", "-listen []: the host must be an IP address such as 127.0.0.1"},
      {"127.0.0.1:http", "-listen [127.0.0.1:http]: the port must be a number from 0 to 65535"},
      {"127.0.0.1:-1", "-listen [127.0.0.1:-1]: the port must be a number from 0 to 65535"},
      {"127.0.0.1:65536", "-listen [127.0.0.1:65536]: the port must be a number from 0 to 65535"},
      {"[::1", "-listen [[::1]: no closing ]"},
      {"[::1]80", "-listen [[::1]80]: expected :PORT after ]"},
      {"127.0.0.1:80\x1b[2J", "-listen [127.0.0.1:80\\x1b[2J]: the port must be a number from 0 to 65535"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseListenAddress(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace krel::packagetool
