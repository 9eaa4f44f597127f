/*
 * Assembles a multipart/form-data body in one string, with flags that fix the order of calls: a
 * part is opened, filled by one or more writes, and the form is then closed. Opening another part
 * ends the one before it. A call out of order returns an error and leaves the body as it was.
 */
#include "transport/multipart_writer.h"

#include <array>

#include <openssl/rand.h>

namespace krel::transport {
namespace {

// 30 random bytes, written as 60 hex digits: long enough that a package can
// never contain the delimiter by chance.
constexpr int kBoundaryRandomBytes = 30;

// Quotes in a Content-Disposition parameter are escaped with a backslash, and
// so is the backslash itself.
std::string EscapeQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

base::Result<MultipartWriter> MultipartWriter::WithRandomBoundary() {
  std::array<unsigned char, kBoundaryRandomBytes> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return base::Fail(base::Error::New("multipart boundary: the random source failed"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  boundary.reserve(random.size() * 2);
  for (unsigned char b : random) {
    // The high half comes first, so the byte 0xa7 becomes "a7".
    boundary += kHex[b >> 4];
    boundary += kHex[b & 0xf];
  }
  return MultipartWriter(std::move(boundary));
}

std::string MultipartWriter::FormDataContentType() const { return "multipart/form-data; boundary=" + boundary_; }

base::Error MultipartWriter::CreateFormFile(std::string_view field_name, std::string_view file_name) {
  if (closed_) return base::Error::New("multipart: the form is closed");
  // The line break before a delimiter belongs to the delimiter, not to the part's bytes, so it is
  // written only when a part precedes it.
  body_ += has_part_ ? "\r\n--" : "--";
  body_ += boundary_;
  body_ += "\r\n";
  body_ += "Content-Disposition: form-data; name=\"" + EscapeQuotes(field_name) + "\"; filename=\"" +
           EscapeQuotes(file_name) + "\"\r\n";
  body_ += "Content-Type: application/octet-stream\r\n\r\n";
  has_part_ = true;
  part_open_ = true;
  return {};
}

base::Error MultipartWriter::Write(std::string_view bytes) {
  // Close clears part_open_ too, so a write after it fails here.
  if (!part_open_) return base::Error::New("multipart: no part to write to");
  body_.append(bytes);
  return {};
}

base::Error MultipartWriter::Close() {
  if (closed_) return base::Error::New("multipart: the form is closed");
  body_ += has_part_ ? "\r\n--" : "--";
  body_ += boundary_;
  // The two dashes after the boundary mark the end of the form.
  body_ += "--\r\n";
  part_open_ = false;
  closed_ = true;
  return {};
}

}  // namespace krel::transport
