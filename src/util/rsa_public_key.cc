#include "util/rsa_public_key.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <mutex>

#include <fmt/format.h>

#include "util/rsa_oaep.h"

namespace krel::util {
namespace {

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

}  // namespace

struct RSAPublicKey::Pending {
  std::string der;
  std::string error_prefix;
  std::once_flag once;
  base::Result<std::shared_ptr<EVP_PKEY>> decoded = base::Fail(base::Error::New("encryptRSA: no public key"));
};

RSAPublicKey::RSAPublicKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}

RSAPublicKey RSAPublicKey::OnFirstUse(std::string der, std::string error_prefix) {
  RSAPublicKey out;
  out.pending_ = std::make_shared<Pending>();
  out.pending_->der = std::move(der);
  out.pending_->error_prefix = std::move(error_prefix);
  return out;
}

base::Result<EVP_PKEY*> RSAPublicKey::Decoded() const {
  if (key_) return key_.get();
  if (!pending_) return base::Fail(base::Error::New("encryptRSA: no public key"));
  Pending& p = *pending_;
  std::call_once(p.once, [&p] {
    p.decoded = DecodeRSAPublicKey(p.der);
    if (!p.decoded) p.decoded = base::Fail(base::Error::Wrap(p.error_prefix + p.decoded.error().Message(), p.decoded.error()));
  });
  if (!p.decoded) return base::Fail(p.decoded.error());
  return p.decoded->get();
}

base::Result<std::shared_ptr<EVP_PKEY>> DecodeRSAPublicKey(std::string_view der) {
  const auto* start = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* cursor = start;
  std::shared_ptr<EVP_PKEY> key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())), &EVP_PKEY_free);
  if (!key) {
    std::string reason = TakeOpenSSLReason();
    return base::Fail(base::Error::New(
        reason.empty()
            ? std::string("x509: the block is not a DER-encoded SubjectPublicKeyInfo")
            : fmt::format("x509: the block is not a DER-encoded SubjectPublicKeyInfo: {}", reason)));
  }
  ERR_clear_error();
  if (static_cast<std::size_t>(cursor - start) != der.size()) {
    return base::Fail(base::Error::New("x509: trailing data after the SubjectPublicKeyInfo"));
  }
  // RSA-PSS keys are a type of their own and are refused too: they cannot
  // be used for OAEP encryption.
  if (EVP_PKEY_is_a(key.get(), "RSA") != 1) return base::Fail(base::Error::New("key type is not RSA"));
  // A key too small for the wrap would fail every package of every run.
  if (base::Error err = CheckRSAOAEPFits(key.get(), kWrappedKeySize)) return base::Fail(err);
  return key;
}

}  // namespace krel::util
