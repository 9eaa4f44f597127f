// The integration API's reply to an upload: a JSON body whose "status" the
// connector logs. Input: the body.
#include <string>

#include "fuzz_input.h"
#include "transport/reply_excerpt.h"
#include "transport/upload_result.h"

namespace {

// An error quotes at most an excerpt of the body; this leaves room for the
// excerpt, the count of bytes after it and the fixed words around it.
constexpr std::size_t kMaxErrorText = krel::transport::kReplyExcerptBytes + 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto result = krel::transport::DecodeUploadResult(krel::fuzz::AsText(data, size));
  if (!result) {
    krel::fuzz::Check(result.error().Message().size() <= kMaxErrorText,
                      "an upload reply error quotes more than an excerpt of the body");
  }
  return 0;
}
