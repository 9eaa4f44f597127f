#include "encrypt/encryptor.h"

#include <climits>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "encrypt/envelope.h"
#include "util/openssl_error.h"
#include "util/openssl_ptr.h"

namespace krel::encrypt {
namespace {

unsigned char* Bytes(std::string& s, std::size_t offset = 0) {
  return reinterpret_cast<unsigned char*>(s.data()) + offset;
}
const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

base::Result<Encryptor> Encryptor::New(const config::General& cfg) {
  auto crypto = cfg.GetKrelPubKey();
  if (!crypto) {
    logger::Parameterized("Encryptor").Named("New.cfg.GetKrelPubKey").Error(crypto.error().Message());
    return base::Fail(crypto.error());
  }
  return Encryptor(crypto->PubKey);
}

Encryptor::Encryptor(config::PublicKey pub_key, util::RandomSource random)
    : pubKey_(std::move(pub_key)), random_(std::move(random)) {}

base::Result<std::string> Encryptor::Encrypt(std::string_view message) const {
  auto envelope = encrypt(pubKey_.get(), message);
  if (!envelope) logger::Parameterized("Encrypt").Named("encrypt").Error(envelope.error().Message());
  return envelope;
}

base::Result<std::string> Encryptor::encrypt(EVP_PKEY* pub_key, std::string_view message) const {
  if (message.empty()) return base::Fail(base::Error::New("empty data"));
  auto key = generateSymmetricKey();
  if (!key) return key;
  auto sealed = encryptAES(*key, message);
  if (!sealed) return sealed;
  auto wrapped = encryptRSA(pub_key, *key);
  OPENSSL_cleanse(key->data(), key->size());
  if (!wrapped) return wrapped;
  std::string envelope;
  envelope.reserve(wrapped->size() + sealed->size());
  envelope += *wrapped;
  envelope += *sealed;
  return envelope;
}

base::Result<std::string> Encryptor::generateSymmetricKey() const {
  std::string key(kSymmetricKeySize, '\0');
  if (random_(std::span(Bytes(key), key.size()))) {
    return base::Fail(base::Error::New("error generate symmetric key"));
  }
  return key;
}

base::Result<std::string> Encryptor::encryptAES(std::string_view key, std::string_view message) const {
  if (message.size() > static_cast<std::size_t>(INT_MAX) - kNonceSize - kTagSize) {
    return base::Fail(base::Error::New("encryptAES: message too long"));
  }
  // nonce | ciphertext | tag, written in place in one buffer.
  std::string out(kNonceSize + message.size() + kTagSize, '\0');
  if (base::Error err = random_(std::span(Bytes(out), kNonceSize))) return base::Fail(err);

  util::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(out)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), Bytes(out, kNonceSize), &len, Bytes(message),
                        static_cast<int>(message.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), Bytes(out, kNonceSize + static_cast<std::size_t>(len)), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          Bytes(out, kNonceSize + message.size())) != 1) {
    return base::Fail(util::OpenSSLError("encryptAES"));
  }
  return out;
}

base::Result<std::string> Encryptor::encryptRSA(EVP_PKEY* pub_key, std::string_view key) const {
  if (pub_key == nullptr) return base::Fail(base::Error::New("encryptRSA: no public key"));
  util::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pub_key, nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha512()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha512()) != 1) {
    return base::Fail(util::OpenSSLError("encryptRSA"));
  }
  std::size_t out_len = 0;
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &out_len, Bytes(key), key.size()) != 1) {
    return base::Fail(util::OpenSSLError("encryptRSA"));
  }
  std::string out(out_len, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), Bytes(out), &out_len, Bytes(key), key.size()) != 1) {
    return base::Fail(util::OpenSSLError("encryptRSA"));
  }
  out.resize(out_len);
  return out;
}

}  // namespace krel::encrypt
