#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "config/file_content.h"
#include "config/general.h"
#include "config/value_checks.h"
#include "util/text_trim.h"

namespace krel::config {
namespace {

// Error texts built here name what is wrong with the key, never the key text
// itself, whatever the input holds.

// The content of the first PEM block of `text`, whatever its type label;
// text around it is ignored. None when there is no complete, well-formed
// block.
std::optional<std::string> FirstPemBlock(std::string_view text) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                &BIO_free);
  if (!bio) return std::nullopt;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  const int ok = PEM_read_bio(bio.get(), &name, &header, &data, &len);
  ERR_clear_error();
  std::optional<std::string> der;
  if (ok == 1 && len >= 0) der.emplace(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return der;
}

constexpr const char* kProblemPrefix = "problem in Krel public key configuration";
constexpr const char* kParsingPrefix = "public key parsing: ";

base::Result<util::RSAPublicKey> parseRSAPubKey(std::string_view bytes, KeyDecoding decoding) {
  // BIO_new_mem_buf takes an int length; anything that large is no key.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    return base::Fail(base::Error::New("failed to parse PEM block containing the key"));
  }
  // PEM_read_bio rather than PEM_read_bio_PUBKEY: the first block counts
  // whatever its label, where the latter would skip to a "PUBLIC KEY" one.
  std::optional<std::string> der = FirstPemBlock(bytes);
  if (!der) return base::Fail(base::Error::New("failed to parse PEM block containing the key"));
  if (decoding == KeyDecoding::kOnFirstUse) {
    return util::RSAPublicKey::OnFirstUse(std::move(*der), fmt::format("{}: {}", kProblemPrefix, kParsingPrefix));
  }
  auto key = util::DecodeRSAPublicKey(*der);
  if (!key) return base::Fail(key.error());
  return util::RSAPublicKey(std::move(*key));
}

base::Result<KrelCrypto> keyOfSection(const KrelSection& krel, KeyDecoding decoding) {
  std::string text;
  if (!krel.public_key_file.empty()) {
    base::Result<std::string> content = loadFileContent(krel.public_key_file);
    if (!content) {
      return base::Fail(base::Error::Wrap(fmt::format("download key file: {}", content.error().Message()),
                                          content.error()));
    }
    if (content->empty()) return base::Fail(base::Error::New("empty file"));
    text = std::move(*content);
  } else {
    text = std::string(util::TrimSpace(krel.public_key));
    if (text.empty()) return base::Fail(base::Error::New("krel public key not specified in configuration"));
  }

  base::Result<util::RSAPublicKey> key = parseRSAPubKey(text, decoding);
  if (!key) {
    return base::Fail(base::Error::Wrap(kParsingPrefix + key.error().Message(), key.error()));
  }
  return KrelCrypto{std::move(*key)};
}

}  // namespace

base::Result<KrelCrypto> General::ResolveKrelPubKey(KeyDecoding decoding) const {
  ErrMessages problems;
  CheckPlaceholder(problems, "krel.public_key_file", krel.public_key_file);
  return WithValueProblems(std::move(problems), keyOfSection(krel, decoding), kProblemPrefix);
}

}  // namespace krel::config
