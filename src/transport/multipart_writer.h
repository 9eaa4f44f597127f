#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace krel::transport {

// Builds a multipart/form-data body in memory. Packages are at most a few
// MiB, so holding the whole form lets the upload send it with a known length
// and no streaming callbacks.
class MultipartWriter {
 public:
  // A writer with a fresh boundary from the secure random source.
  static base::Result<MultipartWriter> WithRandomBoundary();

  // "multipart/form-data; boundary=<boundary>": the request's Content-Type.
  std::string FormDataContentType() const;

  // Opens a file part: form-data with the field and file name, content type
  // application/octet-stream. Later Writes fill it.
  base::Error CreateFormFile(std::string_view field_name, std::string_view file_name);
  base::Error Write(std::string_view bytes);
  // Writes the closing boundary; the form takes no more parts.
  base::Error Close();

  std::string TakeBody() { return std::move(body_); }

 private:
  explicit MultipartWriter(std::string boundary) : boundary_(std::move(boundary)) {}

  std::string boundary_;
  std::string body_;
  bool has_part_ = false;
  bool part_open_ = false;
  bool closed_ = false;
};

}  // namespace krel::transport
