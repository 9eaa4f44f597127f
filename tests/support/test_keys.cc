#include "support/test_keys.h"

#include <stdexcept>

#include <openssl/encoder.h>
#include <openssl/pem.h>

namespace krel::testing {
namespace {

std::string Encode(const TestKey& key, int selection, const char* format, const char* structure) {
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key.get(), selection, format, structure, nullptr);
  unsigned char* data = nullptr;
  std::size_t len = 0;
  const bool ok = ctx != nullptr && OSSL_ENCODER_to_data(ctx, &data, &len) == 1;
  OSSL_ENCODER_CTX_free(ctx);
  if (!ok) throw std::runtime_error(std::string("cannot encode test key as ") + format + "/" + structure);
  std::string out(reinterpret_cast<const char*>(data), len);
  OPENSSL_free(data);
  return out;
}

TestKey Own(EVP_PKEY* key, const char* what) {
  if (key == nullptr) throw std::runtime_error(std::string("cannot generate ") + what);
  return TestKey(key, EVP_PKEY_free);
}

}  // namespace

TestKey GenerateRSAKey(unsigned bits) { return Own(EVP_RSA_gen(bits), "an RSA test key"); }

const TestKey& SharedRSAKey() {
  static const TestKey key = GenerateRSAKey(2048);
  return key;
}

TestKey GenerateECKey(const char* curve) { return Own(EVP_EC_gen(curve), "an EC test key"); }

std::string PublicKeyPEM(const TestKey& key, const char* structure) {
  return Encode(key, EVP_PKEY_PUBLIC_KEY, "PEM", structure);
}

std::string PrivateKeyPEM(const TestKey& key) {
  return Encode(key, EVP_PKEY_KEYPAIR, "PEM", "PrivateKeyInfo");
}

std::string PublicKeyDER(const TestKey& key) {
  return Encode(key, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo");
}

std::string WrapPEM(const std::string& label, const std::string& der) {
  BIO* bio = BIO_new(BIO_s_mem());
  const bool ok = bio != nullptr &&
                  PEM_write_bio(bio, label.c_str(), "", reinterpret_cast<const unsigned char*>(der.data()),
                                static_cast<long>(der.size())) > 0;
  std::string out;
  if (ok) {
    char* text = nullptr;
    long len = BIO_get_mem_data(bio, &text);
    out.assign(text, static_cast<std::size_t>(len));
  }
  BIO_free(bio);
  if (!ok) throw std::runtime_error("cannot write a PEM block");
  return out;
}

}  // namespace krel::testing
