// libcurl is loaded at the first HTTP request, not by the dynamic loader:
// what is reported when it cannot be.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "transport/curl_library.h"

namespace krel::transport {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(CurlLibraryTest, ReportsWhichLibraryCouldNotServeAndWhy) {
  const struct {
    std::string name;
    const char* file;
    // Empty: the library loads and has every function the client calls.
    std::string want;
  } cases[] = {
      {"the installed library", kCurlLibraryFile, ""},
      {"no such library", "libcurl-krel-absent.so.4",
       "load libcurl-krel-absent.so.4 for HTTP requests: libcurl-krel-absent.so.4: cannot open shared object file"},
      {"a library that is not libcurl", "libc.so.6", "load libc.so.6 for HTTP requests: the library has no curl_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Error err = ProbeCurlLibrary(c.file);
    if (c.want.empty()) {
      EXPECT_THAT(err.Message(), IsEmpty());
    } else {
      EXPECT_THAT(err.Message(), HasSubstr(c.want));
    }
  }
  EXPECT_FALSE(LoadCurl()) << "probing another library changed the one the client calls";
}

}  // namespace
}  // namespace krel::transport
