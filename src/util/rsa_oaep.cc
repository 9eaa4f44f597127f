#include "util/rsa_oaep.h"

#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "util/openssl_error.h"
#include "util/openssl_ptr.h"

namespace krel::util {

base::Error SealWithRSAOAEP(EVP_PKEY* pub_key, std::string_view key, unsigned char* out, std::size_t size) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pub_key, nullptr));
  std::size_t out_len = size;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha512()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha512()) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), out, &out_len, reinterpret_cast<const unsigned char*>(key.data()), key.size()) !=
          1) {
    return OpenSSLError("encryptRSA");
  }
  if (out_len != size) return base::Errorf("encryptRSA: {} bytes instead of {}", out_len, size);
  return {};
}

base::Error CheckRSAOAEPFits(EVP_PKEY* pub_key, std::size_t key_size) {
  const int size = EVP_PKEY_get_size(pub_key);
  if (size <= 0) return base::Error::New("encryptRSA: the key has no size");
  std::vector<unsigned char> out(static_cast<std::size_t>(size));
  const std::string zeros(key_size, '\0');
  return SealWithRSAOAEP(pub_key, zeros, out.data(), out.size());
}

}  // namespace krel::util
