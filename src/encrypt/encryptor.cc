/*
 * Seals a message under a fresh symmetric key and puts that key, wrapped with RSA, in front of it.
 * The two public calls differ in where the envelope is built: Encrypt fills a new string,
 * SealInPlace shifts the message within the caller's buffer. Both go through beginSealing for the
 * checks and the key, then encryptAES, then encryptRSA. With k the wrapped key's size, the AES
 * part starts at offset k and the RSA part fills the bytes before it.
 */
#include "encrypt/encryptor.h"

#include "util/rsa_oaep.h"

#include <climits>
#include <cstring>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "encrypt/envelope.h"
#include "util/bytes.h"
#include "util/openssl_error.h"
#include "util/openssl_ptr.h"

namespace krel::encrypt {

Encryptor::Encryptor(util::RSAPublicKey pub_key, util::RandomSource random)
    : pub_key_(std::move(pub_key)), random_(std::move(random)) {}

Encryptor::Encryptor(std::shared_ptr<EVP_PKEY> pub_key, util::RandomSource random)
    : Encryptor(util::RSAPublicKey(std::move(pub_key)), std::move(random)) {}

base::Result<std::string> Encryptor::Encrypt(std::string_view message) const {
  auto envelope = encryptWith(message);
  // The error is logged here and still returned, so a caller that logs it too reports it twice.
  if (!envelope) logger::Parameterized("Encrypt").Named("encrypt").Error(envelope.error().Message());
  return envelope;
}

base::Error Encryptor::SealInPlace(std::string& buffer) const {
  base::Error err = sealInPlace(buffer);
  if (err) logger::Parameterized("Encrypt").Named("encrypt").Error(err.Message());
  return err;
}

// OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
// away.
Encryptor::Sealing::~Sealing() { OPENSSL_cleanse(key.data(), key.size()); }

base::Result<Encryptor::Sealing> Encryptor::beginSealing(std::size_t size) const {
  if (size == 0) return base::Fail(base::Error::New("empty data"));
  const base::Result<EVP_PKEY*> decoded = pub_key_.Decoded();
  if (!decoded) return base::Fail(decoded.error());
  // EVP_EncryptUpdate takes its length as an int. Subtracting on the constant's side avoids
  // overflow in size + 28; the largest size accepted is 2147483647 - 28 = 2147483619.
  if (size > static_cast<std::size_t>(INT_MAX) - kNonceSize - kTagSize) {
    return base::Fail(base::Error::New("encryptAES: message too long"));
  }
  Sealing sealing;
  sealing.pub_key = *decoded;
  sealing.wrapped_size = static_cast<std::size_t>(EVP_PKEY_get_size(*decoded));
  auto key = generateSymmetricKey();
  if (!key) return base::Fail(key.error());
  sealing.key = std::move(*key);
  return sealing;
}

base::Result<std::string> Encryptor::encryptWith(std::string_view message) const {
  auto sealing = beginSealing(message.size());
  if (!sealing) return base::Fail(sealing.error());
  // The envelope is written in place in one buffer, left uninitialised until
  // the ciphers fill it: a package is megabytes, and every extra pass over it
  // (zeroing, joining the parts) costs as much as the cipher itself.
  const std::size_t k = sealing->wrapped_size;
  // With a 2048-bit key, a message of 100 bytes gives 256 + 12 + 100 + 16 = 384.
  const std::size_t total = k + kNonceSize + message.size() + kTagSize;
  base::Error err;
  std::string envelope;
  // The size is ours, not the callback's: g++ 12's library may hand it the
  // grown capacity instead.
  envelope.resize_and_overwrite(total, [&](char* buf, std::size_t) {
    auto* out = reinterpret_cast<unsigned char*>(buf);
    err = encryptAES(sealing->key, message, out + k);
    if (!err) err = encryptRSA(sealing->pub_key, sealing->key, out, k);
    // A length of 0 on failure keeps bytes that were never written out of the string.
    return err ? std::size_t{0} : total;
  });
  if (err) return base::Fail(err);
  return envelope;
}

base::Error Encryptor::sealInPlace(std::string& buffer) const {
  auto sealing = beginSealing(buffer.size());
  if (!sealing) return sealing.error();
  const std::size_t k = sealing->wrapped_size;
  // Read before the resize, because the move and the cipher need the message's own length.
  const std::size_t size = buffer.size();
  // The message moves up behind the wrapped key and the nonce and is
  // encrypted where it then stands.
  buffer.resize(k + kNonceSize + size + kTagSize);
  char* at = buffer.data();
  // The ranges overlap once the message is longer than k + 12, so memcpy would not do: with k =
  // 256, bytes 0 to 999 move to 268 to 1267.
  std::memmove(at + k + kNonceSize, at, size);
  auto* out = reinterpret_cast<unsigned char*>(at);
  // Input and output of the cipher start at the same address, which EVP allows. The nonce lands in
  // the 12 bytes just before, so it overwrites no message byte still to be read.
  base::Error err = encryptAES(sealing->key, std::string_view(at + k + kNonceSize, size), out + k);
  if (!err) err = encryptRSA(sealing->pub_key, sealing->key, out, k);
  if (err) {
    // clear() only resets the length, so the bytes have to be wiped first.
    OPENSSL_cleanse(buffer.data(), buffer.size());
    buffer.clear();
  }
  return err;
}

base::Result<std::string> Encryptor::generateSymmetricKey() const {
  std::string key(kSymmetricKeySize, '\0');
  if (random_(std::span(util::UnsignedBytes(key), key.size()))) {
    return base::Fail(base::Error::New("error generate symmetric key"));
  }
  return key;
}

base::Error Encryptor::encryptAES(std::string_view key, std::string_view message, unsigned char* out) const {
  // nonce | ciphertext | tag
  if (base::Error err = random_(std::span(out, kNonceSize))) return err;
  util::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The cipher is chosen first without a key, since the nonce length must be set before key and
  // nonce go in. The tag exists only after the final call. That call adds no bytes in GCM and sets
  // len to 0, so the tag's place is computed from message.size().
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, util::UnsignedBytes(key), out) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &len, util::UnsignedBytes(message),
                        static_cast<int>(message.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out + kNonceSize + message.size()) != 1) {
    return util::OpenSSLError("encryptAES");
  }
  return {};
}

base::Error Encryptor::encryptRSA(EVP_PKEY* pub_key, std::string_view key, unsigned char* out,
                                  std::size_t size) const {
  return util::SealWithRSAOAEP(pub_key, key, out, size);
}

}  // namespace krel::encrypt
