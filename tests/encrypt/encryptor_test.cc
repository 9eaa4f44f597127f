/*
 * Seals messages with `Encryptor`, opens them again with `OpenEnvelope` and compares, so the two
 * sides are held to one byte layout: the wrapped key (as long as the RSA modulus), a 12-byte
 * nonce, the ciphertext, and a 16-byte tag. The literal offsets in the tests follow from that
 * layout with a 2048-bit key. Failures are provoked by empty input, a small key, a random source
 * that gives errors, and flipped or missing bytes. The last test starts from configuration text
 * instead of a ready key. Tests that read the log create their `LogCapture` before the call that
 * writes to it.
 */
#include "encrypt/encryptor.h"
#include "encrypt/encryptor_from_config.h"

#include <gtest/gtest.h>

#include "sync/platform_key.h"

#include "encrypt/envelope_open.h"
#include "config/general.h"
#include "support/connector_config.h"
#include "support/log_capture.h"
#include "support/test_keys.h"

namespace krel::encrypt {
namespace {

using krel::testing::GenerateRSAKey;
using krel::testing::LogCapture;

// Key generation is slow; each size is made once per test process.
const krel::testing::TestKey& KeyOfBits(unsigned bits) {
  // References into a `std::map` stay valid when other sizes are added, so a caller may hold the
  // 2048-bit key while the 4096-bit one is made. `keys[bits]` inserts an empty key first, and that
  // is what the test for null sees.
  static std::map<unsigned, krel::testing::TestKey> keys;
  auto& key = keys[bits];
  if (!key) key = GenerateRSAKey(bits);
  return key;
}

// Byte i is (i * 131 + 7) mod 256, so a message starts 7, 138, 13. As 131 is odd, all 256 values
// come up before the pattern repeats: longer messages hold zero bytes, and code that stopped at a
// terminator would be caught.
std::string Message(std::size_t n) {
  std::string m(n, '\0');
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return m;
}

TEST(EncryptorTest, RoundTripAndEnvelopeSize) {
  for (unsigned bits : {2048u, 4096u}) {
    Encryptor enc(KeyOfBits(bits));
    for (std::size_t n : {std::size_t{1}, std::size_t{1000}, std::size_t{4 * 1024 * 1024}}) {
      const std::string msg = Message(n);
      auto envelope = enc.Encrypt(msg);
      ASSERT_TRUE(envelope) << envelope.error().Message();
      // 28 is the nonce (12) plus the tag (16); the ciphertext is as long as the message. For 2048
      // bits and 1000 bytes that is 256 + 28 + 1000 = 1284.
      EXPECT_EQ(envelope->size(), bits / 8 + 28 + n) << bits << " bits, " << n << " bytes";
      auto opened = OpenEnvelope(KeyOfBits(bits).get(), *envelope);
      ASSERT_TRUE(opened) << opened.error().Message();
      // Compared inside `EXPECT_TRUE` so that a mismatch does not print two texts of up to 4 MiB.
      EXPECT_TRUE(*opened == msg);
    }
  }
}

// A package sealed where it was built: the envelope opens to it, and with
// the room the encryptor names kept in the buffer it never moves.
TEST(EncryptorTest, SealInPlaceOpensToTheMessageInTheSameBuffer) {
  for (unsigned bits : {2048u, 4096u}) {
    Encryptor enc(KeyOfBits(bits));
    for (std::size_t n : {std::size_t{1}, std::size_t{1000}, std::size_t{4 * 1024 * 1024}}) {
      const std::string msg = Message(n);
      std::string buffer;
      // The room is asked for without naming a key size, so it has to cover the larger key here
      // too: 512 + 28 = 540 bytes on top of the message.
      buffer.reserve(n + Encryptor::EnvelopeRoom());
      buffer = msg;
      // Taken after the assignment, which copies into the capacity already reserved; from here on
      // only sealing could move the text.
      const char* before = buffer.data();
      // An error converts to true when it is set, so false means success.
      ASSERT_FALSE(enc.SealInPlace(buffer));
      EXPECT_EQ(buffer.data(), before) << "the envelope moved to another buffer";
      EXPECT_EQ(buffer.size(), bits / 8 + 28 + n) << bits << " bits, " << n << " bytes";
      auto opened = OpenEnvelope(KeyOfBits(bits).get(), buffer);
      ASSERT_TRUE(opened) << opened.error().Message();
      EXPECT_TRUE(*opened == msg);
    }
  }
  LogCapture log;
  logger::SetHideTime(true);
  std::string empty;
  base::Error err = Encryptor(KeyOfBits(2048)).SealInPlace(empty);
  EXPECT_EQ(err.Message(), "empty data");
  EXPECT_NE(log.Text().find("[ERRO] Encrypt.encrypt: empty data\n"), std::string::npos) << log.Text();
}

TEST(EncryptorTest, FreshKeyAndNonceEveryTime) {
  Encryptor enc(KeyOfBits(2048));
  auto a = enc.Encrypt("same message");
  auto b = enc.Encrypt("same message");
  ASSERT_TRUE(a && b);
  // With a 2048-bit key the wrapped key fills bytes 0 to 255, the nonce 256 to 267, and the rest
  // starts at 268. Another key size would shift all three cuts.
  EXPECT_NE(a->substr(0, 256), b->substr(0, 256));     // wrapped key
  EXPECT_NE(a->substr(256, 12), b->substr(256, 12));   // nonce
  EXPECT_NE(a->substr(268), b->substr(268));           // ciphertext and tag
}

TEST(EncryptorTest, Failures) {
  LogCapture log;
  logger::SetHideTime(true);

  Encryptor enc(KeyOfBits(2048));
  auto empty = enc.Encrypt("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "empty data");

  // Construction does not report that the key is too small; the error comes from the first
  // `Encrypt`.
  Encryptor small(GenerateRSAKey(1024));
  auto too_small = small.Encrypt("data");
  ASSERT_FALSE(too_small);
  EXPECT_NE(too_small.error().Message().find("too large for key size"), std::string::npos)
      << too_small.error().Message();

  int draws = 0;
  // The first draw of random bytes is for the symmetric key. Its failure is reported with the
  // encryptor's own text, not with that of the source.
  Encryptor no_key_random(KeyOfBits(2048), [&](std::span<unsigned char>) {
    ++draws;
    return base::Error::New("entropy source down");
  });
  auto key_fail = no_key_random.Encrypt("data");
  ASSERT_FALSE(key_fail);
  EXPECT_EQ(key_fail.error().Message(), "error generate symmetric key");

  // The first call fills the key with sevens and succeeds, so the second, for the nonce, is the
  // one that fails. That error reaches the caller unchanged, unlike the one for the key. The
  // counter lives in the closure, hence `mutable`.
  Encryptor no_nonce_random(KeyOfBits(2048), [&, calls = 0](std::span<unsigned char> out) mutable -> base::Error {
    if (++calls == 2) return base::Error::New("entropy source down");
    std::fill(out.begin(), out.end(), 7);
    return {};
  });
  auto nonce_fail = no_nonce_random.Encrypt("data");
  ASSERT_FALSE(nonce_fail);
  EXPECT_EQ(nonce_fail.error().Message(), "entropy source down");

  EXPECT_NE(log.Text().find("[ERRO] Encrypt.encrypt: empty data\n"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("[ERRO] Encrypt.encrypt: error generate symmetric key\n"), std::string::npos);
}

TEST(EnvelopeOpenTest, DamagedEnvelopesAndWrongKeys) {
  Encryptor enc(KeyOfBits(2048));
  const std::string envelope = *enc.Encrypt("the package");
  struct Case {
    std::string name;
    std::string bytes;
    const krel::testing::TestKey* key;
    std::string error_part;
  };
  std::string tampered_tag = envelope;
  // The last byte belongs to the tag; 256 + 12 below is the first byte of ciphertext, and byte 10
  // lies in the wrapped key.
  tampered_tag.back() ^= 0x01;
  std::string tampered_body = envelope;
  tampered_body[256 + 12] ^= 0x01;
  std::string tampered_key = envelope;
  tampered_key[10] ^= 0x01;
  // The shortest envelope for a 2048-bit key is 256 + 28 = 284 bytes, so 283 is one too few. The
  // 4096-bit key needs at least 512 + 28 = 540, while this envelope has 256 + 28 + 11 = 295, so
  // the length is refused before the key itself matters.
  const Case cases[] = {
      {"truncated", envelope.substr(0, 256 + 27), &KeyOfBits(2048), "too short"},
      {"tag", tampered_tag, &KeyOfBits(2048), "authentication failed"},
      {"body", tampered_body, &KeyOfBits(2048), "authentication failed"},
      {"key block", tampered_key, &KeyOfBits(2048), "cannot be decrypted with this private key"},
      {"other key", envelope, &KeyOfBits(4096), "too short"},
  };
  for (const Case& c : cases) {
    auto opened = OpenEnvelope(c.key->get(), c.bytes);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_NE(opened.error().Message().find(c.error_part), std::string::npos)
        << c.name << ": " << opened.error().Message();
  }
  // A key of the same size passes the length check, so this case gets as far as unwrapping the
  // key, which the larger key above cannot.
  auto other_same_size = GenerateRSAKey(2048);
  auto wrong = OpenEnvelope(other_same_size.get(), envelope);
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().Message().find("wrong key"), std::string::npos);
}

}  // namespace
}  // namespace krel::encrypt

namespace krel::encrypt {
namespace {

TEST(EncryptorNewTest, KeyFromTheConfiguration) {
  LogCapture log;
  logger::SetHideTime(true);
  // `EncryptorFromKey` takes the outcome of the key look-up, error included, and adds its own
  // prefix to it; an empty configuration is enough to get there.
  auto missing = EncryptorFromKey(sync::ResolveKrelPubKey(config::ParseText("")->krel));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "problem in Krel public key configuration: krel public key not specified in configuration");
  EXPECT_NE(log.Text().find("[ERRO] Encryptor.New.cfg.GetKrelPubKey: problem in Krel public key configuration"),
            std::string::npos)
      << log.Text();

  const auto& key = KeyOfBits(2048);
  // The PEM lines must be indented deeper than `public_key`, which sits at two spaces, or the YAML
  // block would end at once.
  std::string yaml = "krel:\n  public_key: |\n" + krel::testing::Indent(krel::testing::PublicKeyPEM(key), 4);
  auto g = config::ParseText(yaml);
  ASSERT_TRUE(g) << g.error().Message();
  auto enc = EncryptorFromKey(sync::ResolveKrelPubKey(g->krel));
  ASSERT_TRUE(enc) << enc.error().Message();
  // Opening with the private half of the same pair shows that the configured public key is the one
  // that wrapped.
  auto opened = OpenEnvelope(key.get(), *enc->Encrypt("hello"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "hello");
}

}  // namespace
}  // namespace krel::encrypt
