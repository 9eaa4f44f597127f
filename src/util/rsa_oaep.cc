#include "util/rsa_oaep.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "util/openssl_error.h"
#include "util/openssl_ptr.h"

namespace krel::util {
namespace {

// SHA-512, the digest of OAEP and of its MGF1.
constexpr std::size_t kOAEPDigestSize = 64;

}  // namespace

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
  const auto modulus_size = static_cast<std::size_t>(size);
  // OAEP leaves room for a message of the modulus size less two digests and
  // two bytes; the error is raised as OpenSSL's padding raises it, so that
  // it reads as a failed wrap does.
  if (key_size + 2 * kOAEPDigestSize + 2 > modulus_size) {
    ERR_raise(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return OpenSSLError("encryptRSA");
  }
  // The RSA operation alone, on a block of zeros, which every modulus takes.
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pub_key, nullptr));
  const std::vector<unsigned char> zeros(modulus_size);
  std::vector<unsigned char> out(modulus_size);
  std::size_t out_len = out.size();
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), out.data(), &out_len, zeros.data(), zeros.size()) != 1) {
    return OpenSSLError("encryptRSA");
  }
  return {};
}

}  // namespace krel::util
