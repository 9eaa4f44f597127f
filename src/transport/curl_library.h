#pragma once

#include "base/error.h"

namespace krel::transport {

// The library behind the HTTP client, loaded at its first request rather
// than by the dynamic loader at every start: with what it depends on
// (nghttp2, ssh2, rtmp, psl, brotli, zstd, GSSAPI, ...) it is most of the
// shared objects the program would map, and a read of the directory, a
// check of the configuration or the help never uses it. The packages depend
// on it explicitly for that reason.
inline constexpr char kCurlLibraryFile[] = "libcurl.so.4";

// Makes libcurl callable: loads kCurlLibraryFile and resolves every function
// the HTTP client calls, at the first call in the process; every later call
// gives the first one's outcome. The error names the library and why it
// could not be used. The curl_* functions of <curl/curl.h> that the client
// calls are defined by curl_library.cc and go to the loaded library; before
// a successful load they fail as libcurl does when memory runs out (no
// handle, an error code), so nothing is called that is not there.
base::Error LoadCurl();

// What LoadCurl does, for the library `file`, without making it the one
// called: how a missing or unsuitable library is reported.
base::Error ProbeCurlLibrary(const char* file);

}  // namespace krel::transport
