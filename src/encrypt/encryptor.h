#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "logger/parameterized.h"
#include "util/rsa_public_key.h"
#include "util/secure_random.h"

namespace krel::encrypt {

// Seals messages for the Krel platform alone: a fresh AES-256 key and nonce
// per message, the key wrapped with the platform's RSA key (OAEP, SHA-512).
// Read-only after New, so any task may call Encrypt.
class Encryptor {
 public:
  explicit Encryptor(util::RSAPublicKey pub_key, util::RandomSource random = util::SecureRandom());
  explicit Encryptor(std::shared_ptr<EVP_PKEY> pub_key, util::RandomSource random = util::SecureRandom());

  // The envelope of `message`; logs a failure under "Encrypt.encrypt".
  base::Result<std::string> Encrypt(std::string_view message) const;

  // Turns `buffer`, which holds the message, into its envelope in place: a
  // package of megabytes needs no second buffer. The envelope is
  // EnvelopeRoom() bytes longer than the message; with that much room kept
  // in the buffer's capacity, nothing is allocated. On failure the buffer
  // holds no message. Fails and logs as Encrypt does.
  base::Error SealInPlace(std::string& buffer) const;
  // How many bytes the largest key's envelope adds to a message.
  static constexpr std::size_t EnvelopeRoom() { return 2048 + 12 + 16; }

 private:
  // What sealing one message takes: the platform's key, a fresh AES key
  // (cleansed when it goes) and the size of the wrapped key.
  struct Sealing {
    Sealing() = default;
    Sealing(Sealing&&) = default;
    ~Sealing();
    EVP_PKEY* pub_key = nullptr;
    std::string key;
    std::size_t wrapped_size = 0;
  };
  // Checks a message of `size` bytes and makes its key.
  base::Result<Sealing> beginSealing(std::size_t size) const;
  base::Result<std::string> encryptWith(std::string_view message) const;
  base::Error sealInPlace(std::string& buffer) const;
  base::Result<std::string> generateSymmetricKey() const;
  // Write nonce, ciphertext and tag (28 + message bytes) to `out`.
  base::Error encryptAES(std::string_view key, std::string_view message, unsigned char* out) const;
  // Writes the wrapped key, exactly `size` bytes (the modulus size), to `out`.
  base::Error encryptRSA(EVP_PKEY* pub_key, std::string_view key, unsigned char* out, std::size_t size) const;

  util::RSAPublicKey pub_key_;
  logger::Parameterized logger_{"Encryptor"};
  util::RandomSource random_;
};

}  // namespace krel::encrypt
