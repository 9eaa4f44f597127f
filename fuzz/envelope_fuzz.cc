// Envelope opening as krel-package-tool decrypt does it, with an RSA key made
// at start-up. The first input byte picks what the rest is:
//   0 (mod 3): the whole envelope;
//   1: what follows a well-formed key block (nonce, ciphertext, tag), so that
//      the authenticated decryption itself sees the fuzzer's bytes;
//   2: a message (not empty), sealed by the connector's Encryptor; the envelope must open
//      to it, and with one byte changed must not open at all.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "encrypt/encryptor.h"
#include "encrypt/envelope_open.h"
#include "fuzz_input.h"

namespace {

using krel::fuzz::Check;

// The size the Krel platform's keys have; OAEP with SHA-512 needs at least
// 1040 bits.
constexpr unsigned kKeyBits = 2048;

struct Keys {
  std::shared_ptr<EVP_PKEY> pair;
  std::unique_ptr<krel::encrypt::Encryptor> encryptor;
  std::string key_block;  // a key block that opens with `pair`
};

const Keys& TheKeys() {
  static const Keys keys = [] {
    Keys k;
    k.pair.reset(EVP_RSA_gen(kKeyBits), &EVP_PKEY_free);
    if (!k.pair) krel::fuzz::Broken("RSA key generation failed");
    k.encryptor = std::make_unique<krel::encrypt::Encryptor>(k.pair);
    auto sealed = k.encryptor->Encrypt("key block");
    if (!sealed) krel::fuzz::Broken("sealing with the fresh key failed");
    k.key_block = sealed->substr(0, static_cast<std::size_t>(EVP_PKEY_get_size(k.pair.get())));
    return k;
  }();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Keys& keys = TheKeys();
  const std::string_view rest = krel::fuzz::AsText(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      (void)krel::encrypt::OpenEnvelope(keys.pair.get(), rest);
      break;
    case 1:
      (void)krel::encrypt::OpenEnvelope(keys.pair.get(), keys.key_block + std::string(rest));
      break;
    case 2: {
      if (rest.empty()) break;  // the Encryptor refuses an empty message
      auto sealed = keys.encryptor->Encrypt(rest);
      Check(sealed.has_value(), "the Encryptor failed to seal a message");
      auto opened = krel::encrypt::OpenEnvelope(keys.pair.get(), *sealed);
      Check(opened.has_value() && *opened == rest, "a sealed message does not open to itself");
      // The byte to change and how, from the message itself.
      std::string damaged = *sealed;
      const std::size_t at = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]) * 131 % damaged.size();
      damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
      Check(!krel::encrypt::OpenEnvelope(keys.pair.get(), damaged).has_value(), "a damaged envelope opened");
      break;
    }
  }
  return 0;
}
