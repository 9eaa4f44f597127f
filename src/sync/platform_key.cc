#include "sync/platform_key.h"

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
#include <openssl/x509.h>

#include "config/file_content.h"
#include "config/value_checks.h"
#include "util/rsa_oaep.h"
#include "util/text_trim.h"

namespace krel::sync {
namespace {

using config::ErrMessages;
using config::KrelCrypto;
using config::KrelSection;
using config::loadFileContent;

// Error texts built here name what is wrong with the key, never the key text
// itself, whatever the input holds.

// The reason of the oldest OpenSSL error of this thread (a fixed text such as
// "wrong tag"), and an empty thread queue afterwards so that a later
// unrelated failure does not report this one.
std::string TakeOpenSSLReason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return {};
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : fmt::format("error code {:#x}", code);
}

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

base::Result<util::RSAPublicKey> parseRSAPubKey(std::string_view bytes) {
  // BIO_new_mem_buf takes an int length; anything that large is no key.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    return base::Fail(base::Error::New("failed to parse PEM block containing the key"));
  }
  // PEM_read_bio rather than PEM_read_bio_PUBKEY: the first block counts
  // whatever its label, where the latter would skip to a "PUBLIC KEY" one.
  std::optional<std::string> der = FirstPemBlock(bytes);
  if (!der) return base::Fail(base::Error::New("failed to parse PEM block containing the key"));

  // d2i_PUBKEY reads only the X.509 SubjectPublicKeyInfo form, so a bare
  // PKCS#1 RSAPublicKey block fails here, as does anything after the
  // structure inside the block.
  const auto* start = reinterpret_cast<const unsigned char*>(der->data());
  const unsigned char* cursor = start;
  std::shared_ptr<EVP_PKEY> key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der->size())), &EVP_PKEY_free);
  if (!key) {
    std::string reason = TakeOpenSSLReason();
    return base::Fail(base::Error::New(
        reason.empty()
            ? std::string("x509: the block is not a DER-encoded SubjectPublicKeyInfo")
            : fmt::format("x509: the block is not a DER-encoded SubjectPublicKeyInfo: {}", reason)));
  }
  ERR_clear_error();
  if (static_cast<std::size_t>(cursor - start) != der->size()) {
    return base::Fail(base::Error::New("x509: trailing data after the SubjectPublicKeyInfo"));
  }
  // RSA-PSS keys are a type of their own and are refused too: they cannot
  // be used for OAEP encryption.
  if (EVP_PKEY_is_a(key.get(), "RSA") != 1) return base::Fail(base::Error::New("key type is not RSA"));
  // A key too small for the wrap would fail every package of every run.
  if (base::Error err = util::CheckRSAOAEPFits(key.get(), util::kWrappedKeySize)) return base::Fail(err);
  return util::RSAPublicKey(std::move(key));
}

base::Result<KrelCrypto> keyOfSection(const KrelSection& krel) {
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

  base::Result<util::RSAPublicKey> key = parseRSAPubKey(text);
  if (!key) {
    return base::Fail(
        base::Error::Wrap(fmt::format("public key parsing: {}", key.error().Message()), key.error()));
  }
  return KrelCrypto{std::move(*key)};
}

}  // namespace

base::Result<KrelCrypto> ResolveKrelPubKey(const KrelSection& krel) {
  ErrMessages problems;
  CheckPlaceholder(problems, "krel.public_key_file", krel.public_key_file);
  return WithValueProblems(std::move(problems), keyOfSection(krel), "problem in Krel public key configuration");
}

}  // namespace krel::sync
