#include "transport/upload_result.h"

#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

#include "transport/reply_excerpt.h"

namespace krel::transport {
namespace {

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Walks the document once, in the order of the text, so that repeated or
// differently cased "status" keys resolve the way they are written (the last
// one wins) and a wrong kind of value is reported after the whole text was
// found to be valid JSON.
class StatusReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return Value(nullptr); }
  bool boolean(bool) override { return Value("boolean"); }
  bool number_integer(number_integer_t) override { return Value("number"); }
  bool number_unsigned(number_unsigned_t) override { return Value("number"); }
  bool number_float(number_float_t, const string_t&) override { return Value("number"); }
  bool string(string_t& val) override {
    if (depth_ == 1 && in_status_) result_.status = val;
    return Value("string");
  }
  bool binary(binary_t&) override { return Value("binary"); }
  bool start_object(std::size_t) override {
    Value("object");
    ++depth_;
    return true;
  }
  bool key(string_t& val) override {
    in_status_ = depth_ == 1 && EqualFoldASCII(val, "status");
    return true;
  }
  bool end_object() override {
    --depth_;
    in_status_ = false;
    return true;
  }
  bool start_array(std::size_t) override {
    Value("array");
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    syntax_error_ = fmt::format("at byte {}, {}", position, Readable(ex.what(), last_token));
    return false;
  }

  base::Result<UploadResult> Result() const {
    if (syntax_error_) return base::Fail(base::Errorf("invalid JSON: {}", *syntax_error_));
    if (type_error_) return base::Fail(base::Error::New(*type_error_));
    return result_;
  }

 private:
  // Checks the kind of a value where the result expects a particular one.
  bool Value(const char* kind) {
    if (depth_ == 0 && kind != nullptr && std::string_view(kind) != "object") {
      Mismatch(fmt::format("cannot decode a JSON {} as an upload result", kind));
    } else if (depth_ == 1 && in_status_ && kind != nullptr && std::string_view(kind) != "string") {
      Mismatch(fmt::format("cannot decode a JSON {} as the upload status", kind));
    }
    if (depth_ == 1) in_status_ = false;
    return true;
  }
  void Mismatch(std::string text) {
    if (!type_error_) type_error_ = std::move(text);
  }
  // nlohmann's texts start with an internal tag such as
  // "[json.exception.parse_error.101] "; the operator gains nothing from it,
  // nor from "parse error at line 1, column 9: syntax error while parsing
  // value - " once the byte is named. They quote the token read last, which
  // can be most of the reply (an unclosed string runs to its end): only an
  // excerpt of it is kept.
  static std::string Readable(std::string_view what, std::string_view last_token) {
    if (what.starts_with('[')) {
      std::size_t end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    if (what.starts_with("parse error")) {
      std::size_t dash = what.find(" - ");
      if (dash != std::string_view::npos) what.remove_prefix(dash + 3);
    }
    const std::string quoted = fmt::format("'{}'", last_token);
    std::size_t at = what.rfind(quoted);
    if (last_token.empty() || at == std::string_view::npos) return std::string(what);
    return fmt::format("{}'{}'{}", what.substr(0, at), ReplyExcerpt(last_token), what.substr(at + quoted.size()));
  }

  int depth_ = 0;
  bool in_status_ = false;
  UploadResult result_;
  std::optional<std::string> syntax_error_;
  std::optional<std::string> type_error_;
};

}  // namespace

base::Result<UploadResult> DecodeUploadResult(std::string_view body) {
  bool blank = true;
  for (char c : body) {
    if (!IsJSONSpace(c)) {
      blank = false;
      break;
    }
  }
  if (blank) return base::Fail(base::Error::New("unexpected end of JSON input"));

  StatusReader reader;
  nlohmann::json::sax_parse(body, &reader);
  return reader.Result();
}

}  // namespace krel::transport
