/*
 * Opens a sealed envelope with an RSA private key, the reverse of the encryptor. OpenEnvelope
 * checks the key type and the size, cuts the envelope at offsets derived from the key's modulus
 * size, and has UnwrapKey recover the symmetric key. It then decrypts the ciphertext and returns
 * the message only if the tag matches.
 */
#include "encrypt/envelope_open.h"

#include <climits>
#include <memory>

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "encrypt/envelope.h"
#include "util/bytes.h"
#include "util/openssl_error.h"
#include "util/openssl_ptr.h"

namespace krel::encrypt {
namespace {


// Padding and both digests must match those used for sealing, or decryption fails. The first
// decrypt call, with no output buffer, only asks how much room is needed.
base::Result<std::string> UnwrapKey(EVP_PKEY* private_key, std::string_view block) {
  util::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(private_key, nullptr));
  std::size_t len = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha512()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha512()) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &len, util::UnsignedBytes(block), block.size()) != 1) {
    return base::Fail(util::OpenSSLError("open envelope: key block"));
  }
  std::string key(len, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(key.data()), &len, util::UnsignedBytes(block),
                       block.size()) != 1) {
    // The fixed message replaces OpenSSL's own, so its queued errors are dropped here and cannot
    // show up in a later, unrelated report.
    ERR_clear_error();
    return base::Fail(base::Error::New(
        "open envelope: the key block cannot be decrypted with this private key (wrong key or damaged envelope)"));
  }
  // The first call gave an upper bound; the second set len to the bytes really written.
  key.resize(len);
  if (key.size() != kSymmetricKeySize) {
    return base::Fail(base::Errorf("open envelope: the key block holds {} bytes, not {}", key.size(),
                                   kSymmetricKeySize));
  }
  return key;
}

}  // namespace

base::Result<std::string> OpenEnvelope(EVP_PKEY* private_key, std::string_view envelope) {
  if (private_key == nullptr || EVP_PKEY_get_base_id(private_key) != EVP_PKEY_RSA) {
    return base::Fail(base::Error::New("open envelope: an RSA private key is needed"));
  }
  const std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(private_key));
  // Keeps the cuts below in range and the subtraction from wrapping. For a 2048-bit key the least
  // is 256 + 12 + 16 = 284 bytes, which leaves an empty ciphertext.
  if (envelope.size() < k + kNonceSize + kTagSize) {
    return base::Fail(base::Errorf("open envelope: {} bytes is too short for a {}-bit key (at least {} needed): the envelope "
                                   "is truncated, or was not sealed for this key",
                                   envelope.size(), EVP_PKEY_get_bits(private_key), k + kNonceSize + kTagSize));
  }
  if (envelope.size() > static_cast<std::size_t>(INT_MAX)) {
    return base::Fail(base::Error::New("open envelope: too large"));
  }
  auto key = UnwrapKey(private_key, envelope.substr(0, k));
  if (!key) return key;

  std::string_view nonce = envelope.substr(k, kNonceSize);
  // What lies between nonce and tag: of 1284 bytes with a 2048-bit key, 1284 - 256 - 12 - 16 =
  // 1000.
  std::string_view sealed = envelope.substr(k + kNonceSize, envelope.size() - k - kNonceSize - kTagSize);
  std::string tag(envelope.substr(envelope.size() - kTagSize));

  std::string message(sealed.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(message.data());
  util::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int final_len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, util::UnsignedBytes(*key),
                               util::UnsignedBytes(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out, &len, util::UnsignedBytes(sealed),
                              static_cast<int>(sealed.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1;
  // The cipher context has taken the key by now, so this copy is wiped before either outcome
  // returns.
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) return base::Fail(util::OpenSSLError("open envelope"));
  // The tag is compared only here. The message buffer already holds decrypted bytes, but they are
  // unauthenticated until this succeeds and must not be returned earlier.
  if (EVP_DecryptFinal_ex(ctx.get(), out + len, &final_len) != 1) {
    ERR_clear_error();
    return base::Fail(base::Error::New(
        "open envelope: authentication failed: the ciphertext or its tag was damaged, cut short or tampered "
        "with"));
  }
  return message;
}

}  // namespace krel::encrypt
