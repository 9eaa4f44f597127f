#include "transport/curl_library.h"

#include <dlfcn.h>

#include <array>
#include <cstdarg>
#include <cstddef>
#include <string_view>

#include <curl/curl.h>
#include <fmt/format.h>

namespace krel::transport {
namespace {

// Every libcurl function the HTTP client calls, as X(name).
#define KREL_CURL_FUNCTIONS(X)                                                                              \
  X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt) X(curl_easy_getinfo)       \
  X(curl_easy_strerror) X(curl_multi_init) X(curl_multi_cleanup) X(curl_multi_add_handle)                   \
  X(curl_multi_remove_handle) X(curl_multi_perform) X(curl_multi_poll) X(curl_multi_info_read)              \
  X(curl_multi_strerror) X(curl_slist_append) X(curl_slist_free_all) X(curl_free) X(curl_url)               \
  X(curl_url_cleanup) X(curl_url_get) X(curl_url_set) X(curl_url_strerror)

#define KREL_CURL_INDEX(name) k_##name,
enum CurlFunction : std::size_t { KREL_CURL_FUNCTIONS(KREL_CURL_INDEX) kFunctionCount };
#undef KREL_CURL_INDEX

#define KREL_CURL_NAME(name) #name,
constexpr std::array<const char*, kFunctionCount> kFunctionNames = {KREL_CURL_FUNCTIONS(KREL_CURL_NAME)};
#undef KREL_CURL_NAME

// The addresses of the functions in one loaded copy of the library, which
// stays loaded for the rest of the process.
using CurlFunctions = std::array<void*, kFunctionCount>;

base::Result<CurlFunctions> OpenCurl(const char* file) {
  // RTLD_LOCAL: its symbols serve only the calls forwarded below, never
  // another library's look-ups.
  void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return base::Fail(base::Errorf("load {} for HTTP requests: {}", file, ::dlerror()));
  CurlFunctions functions{};
  for (std::size_t i = 0; i < kFunctionCount; ++i) {
    functions[i] = ::dlsym(handle, kFunctionNames[i]);
    if (functions[i] == nullptr) {
      ::dlclose(handle);
      return base::Fail(base::Errorf("load {} for HTTP requests: the library has no {}", file, kFunctionNames[i]));
    }
  }
  return functions;
}

const base::Result<CurlFunctions>& ProcessCurl() {
  static const base::Result<CurlFunctions> library = OpenCurl(kCurlLibraryFile);
  return library;
}

// The loaded library's `index`, as the function type `Fn`; null before a
// successful load.
template <typename Fn>
Fn LoadedCurlFunction(CurlFunction index) {
  const base::Result<CurlFunctions>& library = ProcessCurl();
  return library ? reinterpret_cast<Fn>((*library)[index]) : nullptr;
}

}  // namespace

base::Error LoadCurl() {
  const base::Result<CurlFunctions>& library = ProcessCurl();
  return library ? base::Error() : library.error();
}

base::Error ProbeCurlLibrary(const char* file) {
  base::Result<CurlFunctions> functions = OpenCurl(file);
  return functions ? base::Error() : functions.error();
}

}  // namespace krel::transport

// The functions of <curl/curl.h>, each going to the loaded library. A name in
// parentheses is not taken for the macro of the same name that curl's
// type checks define.
using krel::transport::LoadedCurlFunction;

#define KREL_CURL_FORWARD(result, name, params, args, unloaded)          \
  extern "C" result(name) params {                                       \
    const auto real = LoadedCurlFunction<decltype(&(name))>(krel::transport::k_##name); \
    return real != nullptr ? real args : unloaded;                       \
  }

KREL_CURL_FORWARD(CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
KREL_CURL_FORWARD(CURL*, curl_easy_init, (), (), nullptr)
KREL_CURL_FORWARD(void, curl_easy_cleanup, (CURL * h), (h), void())
KREL_CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code), "libcurl is not loaded")
KREL_CURL_FORWARD(CURLM*, curl_multi_init, (), (), nullptr)
KREL_CURL_FORWARD(CURLMcode, curl_multi_cleanup, (CURLM * m), (m), CURLM_BAD_HANDLE)
KREL_CURL_FORWARD(CURLMcode, curl_multi_add_handle, (CURLM * m, CURL* h), (m, h), CURLM_BAD_HANDLE)
KREL_CURL_FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM * m, CURL* h), (m, h), CURLM_BAD_HANDLE)
KREL_CURL_FORWARD(CURLMcode, curl_multi_perform, (CURLM * m, int* running), (m, running), CURLM_BAD_HANDLE)
KREL_CURL_FORWARD(CURLMcode, curl_multi_poll,
                  (CURLM * m, curl_waitfd extra[], unsigned int extra_count, int timeout_ms, int* ready),
                  (m, extra, extra_count, timeout_ms, ready), CURLM_BAD_HANDLE)
KREL_CURL_FORWARD(CURLMsg*, curl_multi_info_read, (CURLM * m, int* queued), (m, queued), nullptr)
KREL_CURL_FORWARD(const char*, curl_multi_strerror, (CURLMcode code), (code), "libcurl is not loaded")
KREL_CURL_FORWARD(curl_slist*, curl_slist_append, (curl_slist * list, const char* line), (list, line), nullptr)
KREL_CURL_FORWARD(void, curl_slist_free_all, (curl_slist * list), (list), void())
KREL_CURL_FORWARD(void, curl_free, (void* p), (p), void())
KREL_CURL_FORWARD(CURLU*, curl_url, (), (), nullptr)
KREL_CURL_FORWARD(void, curl_url_cleanup, (CURLU * u), (u), void())
KREL_CURL_FORWARD(CURLUcode, curl_url_get, (CURLU * u, CURLUPart what, char** part, unsigned int flags),
                  (u, what, part, flags), CURLUE_OUT_OF_MEMORY)
KREL_CURL_FORWARD(CURLUcode, curl_url_set, (CURLU * u, CURLUPart what, const char* part, unsigned int flags),
                  (u, what, part, flags), CURLUE_OUT_OF_MEMORY)
KREL_CURL_FORWARD(const char*, curl_url_strerror, (CURLUcode code), (code), "libcurl is not loaded")

#undef KREL_CURL_FORWARD

// The signatures below are libcurl's, an enum before the "...", and libcurl
// starts its own va_list from that same enum; clang points out that the
// standard leaves this undefined for a type that is promoted.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The one variadic argument is read with the type libcurl itself reads it
// with, which the number range of the option tells.
extern "C" CURLcode(curl_easy_setopt)(CURL* h, CURLoption option, ...) {
  const auto real = LoadedCurlFunction<decltype(&(curl_easy_setopt))>(krel::transport::k_curl_easy_setopt);
  if (real == nullptr) return CURLE_FAILED_INIT;
  std::va_list value;
  va_start(value, option);
  CURLcode code = CURLE_OK;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = real(h, option, va_arg(value, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = real(h, option, va_arg(value, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = real(h, option, va_arg(value, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = real(h, option, va_arg(value, curl_off_t));
  } else {
    code = real(h, option, va_arg(value, void*));
  }
  va_end(value);
  return code;
}

// Every kind of information is written through a pointer.
extern "C" CURLcode(curl_easy_getinfo)(CURL* h, CURLINFO info, ...) {
  const auto real = LoadedCurlFunction<decltype(&(curl_easy_getinfo))>(krel::transport::k_curl_easy_getinfo);
  if (real == nullptr) return CURLE_FAILED_INIT;
  std::va_list out;
  va_start(out, info);
  void* where = va_arg(out, void*);
  va_end(out);
  return real(h, info, where);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
