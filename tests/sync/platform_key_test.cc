/*
 * Checks how the krel section of a configuration becomes a usable RSA public key, or an error that
 * says what stopped it. In the first table a setup function fills the section, inline or through a
 * file in the test's temporary directory, and names the key or message expected. Two plain tests
 * cover exact file errors and a key read from YAML. The second table holds hand-built DER, with
 * OpenSSL's own answer as the judge. OpenSSL's error queue is shared by these tests, so the helper
 * that asks OpenSSL empties it again.
 */
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sync/platform_key.h"
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "config/general.h"
#include "config/config_text.h"
#include "support/der.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "util/rsa_oaep.h"

namespace krel::config {
namespace {

using namespace krel::testing;
using ::testing::Eq;
using ::testing::StartsWith;

// A plain char pointer, so it has to be turned into a std::string before + can join it to another
// literal.
constexpr const char* kPrefix = "problem in Krel public key configuration: ";
const std::string kNoPem =
    std::string(kPrefix) + "public key parsing: failed to parse PEM block containing the key";
const std::string kNotRSA = std::string(kPrefix) + "public key parsing: key type is not RSA";
// Ends where the parser's own reason begins, so most cases match it with StartsWith; the
// trailing-data case adds the full reason and compares exactly.
const std::string kNotSPKI = std::string(kPrefix) + "public key parsing: x509: ";

// What a case puts into the krel section, the key it must yield (none for a
// failing case) and the text that no error may quote.
struct KeySetup {
  KrelSection krel;
  // Null marks a case that must fail; the test then goes by want_error instead.
  TestKey want_key;
  std::string secret;
};

struct KeyCase {
  const char* name;
  // Called inside the test body, so keys are generated when the case runs, and files land in a
  // directory that lives as long as that case.
  std::function<KeySetup(const TempDir&)> setup;
  ::testing::Matcher<std::string> want_error;  // ignored when want_key is set
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

KeySetup Inline(std::string text, TestKey want = nullptr) {
  KeySetup s;
  // Copied before the next line moves `text` away; swapping the two lines would leave the
  // configured key without its text.
  s.krel.public_key = text;
  s.secret = std::move(text);
  s.want_key = std::move(want);
  return s;
}

KeySetup InFile(const TempDir& dir, std::string content, TestKey want = nullptr) {
  KeySetup s;
  s.krel.public_key_file = dir.Write("krel.pem", content, 0600);
  // The file's content is what errors must not quote. Its path is left out of this, since the
  // messages for unreadable files do contain the path.
  s.secret = std::move(content);
  s.want_key = std::move(want);
  return s;
}

// The first half of `pem`: a block without its end line.
std::string Truncated(const std::string& pem) { return pem.substr(0, pem.size() / 2); }

// `pem` with its middle base64 lines removed: still a well-formed block, but
// the DER inside is cut short.
std::string BodyCut(const std::string& pem) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Every line of `pem` must end in a line feed. Without one, find gives npos, and npos + 1 wraps
  // to 0, which would start the loop over for good.
  while (start < pem.size()) {
    std::size_t end = pem.find('\n', start);
    lines.push_back(pem.substr(start, end - start));
    start = end + 1;
  }
  // Keeps the BEGIN line, one base64 line and the END line. A whole base64 line still decodes, so
  // the case gets past the PEM step and fails in the DER parse: its error starts with kNotSPKI and
  // is not kNoPem.
  std::string out = lines.front() + "\n" + lines[1] + "\n" + lines.back() + "\n";
  return out;
}

// Has no state of its own; the test body makes the TempDir, so no case sees the files of another.
class KrelPubKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KrelPubKeyTest, ResolvesOnlyAnRSAKeyInSubjectPublicKeyInfoForm) {
  TempDir dir;
  const KeySetup setup = GetParam().setup(dir);
  General g;
  g.krel = setup.krel;

  base::Result<KrelCrypto> got = sync::ResolveKrelPubKey(g.krel);
  // A failed parse must not leave OpenSSL errors behind for unrelated code.
  EXPECT_EQ(ERR_peek_error(), 0u);
  if (setup.want_key) {
    ASSERT_TRUE(got) << got.error().Message();
    base::Result<EVP_PKEY*> decoded = got->pub_key.Decoded();
    ASSERT_TRUE(decoded) << decoded.error().Message();
    // EVP_PKEY_eq answers 1 for equal keys, 0 for different ones and a negative number when they
    // cannot be compared. A bare truth test would take the negative answers for a match.
    EXPECT_EQ(EVP_PKEY_eq(*decoded, setup.want_key.get()), 1);
    EXPECT_EQ(EVP_PKEY_get_bits(*decoded), EVP_PKEY_get_bits(setup.want_key.get()));
    return;
  }
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().Message(), GetParam().want_error);
  // Checked for each failing case, since a message may say what is wrong with the key text but not
  // repeat parts of it.
  testing::ExpectNoPieceOf(got.error().Message(), setup.secret);
}

// The expected errors show how far resolving got: no key given, empty file, no PEM block, not a
// SubjectPublicKeyInfo, not RSA, too small for the wrap. Each case's name becomes part of the
// test's name, so googletest needs it unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Keys, KrelPubKeyTest,
    ::testing::Values(
        KeyCase{"Rsa2048Inline",
                [](const TempDir&) {
                  // The line feed and two spaces put the BEGIN line off the start of the text; an
                  // indented first line must still be found.
                  TestKey key = GenerateRSAKey(2048);
                  return Inline("\n  " + PublicKeyPEM(key) + "\n", key);
                },
                Eq("")},
        KeyCase{"Rsa4096FileWithTextAroundTheBlock",
                [](const TempDir& dir) {
                  TestKey key = GenerateRSAKey(4096);
                  return InFile(dir, "Krel production key\n" + PublicKeyPEM(key) + "issued 2026\n", key);
                },
                Eq("")},
        KeyCase{"TypeLabelIsNotChecked",
                [](const TempDir&) {
                  // The block holds a bare public key under a certificate's label, so accepting it
                  // shows that the DER decides and not the label.
                  TestKey key = GenerateRSAKey(2048);
                  return Inline(WrapPEM("CERTIFICATE", PublicKeyDER(key)), key);
                },
                Eq("")},
        KeyCase{"FileWinsOverInlineKey",
                [](const TempDir& dir) {
                  TestKey key = GenerateRSAKey(2048);
                  KeySetup s = InFile(dir, PublicKeyPEM(key), key);
                  // Set after InFile, so both sources are filled. Success shows that the unusable
                  // inline text is not even an obstacle when a file is named.
                  s.krel.public_key = "not a key at all";
                  return s;
                },
                Eq("")},
        KeyCase{"EcKey", [](const TempDir&) { return Inline(PublicKeyPEM(GenerateECKey())); }, Eq(kNotRSA)},
        // OAEP with SHA-512 needs 2 * 64 + 2 bytes beside the 32-byte key:
        // 1296 bits at least, and every package would fail with less.
        KeyCase{"Rsa1024TooSmallForTheWrap", [](const TempDir&) { return Inline(PublicKeyPEM(GenerateRSAKey(1024))); },
                StartsWith(std::string(kPrefix) + "public key parsing: encryptRSA: ")},
        KeyCase{"Rsa1288JustTooSmall", [](const TempDir&) { return Inline(PublicKeyPEM(GenerateRSAKey(1288))); },
                StartsWith(std::string(kPrefix) + "public key parsing: encryptRSA: ")},
        KeyCase{"Rsa1296JustLargeEnough",
                [](const TempDir&) {
                  // 1296 bits are 162 bytes, and 162 - 130 leaves exactly the 32 the package key
                  // takes. The 1288-bit case has 161 bytes, which leaves 31, one short.
                  TestKey key = GenerateRSAKey(1296);
                  return Inline(PublicKeyPEM(key), key);
                },
                Eq("")},
        KeyCase{"Ed25519Key",
                [](const TempDir&) {
                  return Inline(
                      PublicKeyPEM(TestKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free)));
                },
                Eq(kNotRSA)},
        KeyCase{"OnlyTheFirstBlockCounts",
                [](const TempDir&) {
                  // The second block alone would be accepted. Expecting kNotRSA proves that the
                  // resolver does not go on looking for a key that suits it.
                  return Inline(PublicKeyPEM(GenerateECKey()) + PublicKeyPEM(GenerateRSAKey(2048)));
                },
                Eq(kNotRSA)},
        KeyCase{"FileEcKeyWinsOverInlineRsaKey",
                [](const TempDir& dir) {
                  // The mirror image of FileWinsOverInlineKey: a file with the wrong kind of key
                  // fails the run of the resolver, with no falling back to the good inline key.
                  KeySetup s = InFile(dir, PublicKeyPEM(GenerateECKey()));
                  s.krel.public_key = PublicKeyPEM(GenerateRSAKey(2048));
                  return s;
                },
                Eq(kNotRSA)},
        KeyCase{"Pkcs1RsaPublicKey",
                [](const TempDir&) { return Inline(PublicKeyPEM(GenerateRSAKey(2048), "pkcs1")); },
                StartsWith(kNotSPKI)},
        KeyCase{"PrivateKeyInsteadOfPublicKey",
                [](const TempDir& dir) { return InFile(dir, PrivateKeyPEM(GenerateRSAKey(2048))); },
                StartsWith(kNotSPKI)},
        KeyCase{"BlockWithItsDerCutShort",
                [](const TempDir&) { return Inline(BodyCut(PublicKeyPEM(GenerateRSAKey(2048)))); },
                StartsWith(kNotSPKI)},
        KeyCase{"DataAfterTheStructureInsideTheBlock",
                [](const TempDir&) {
                  // The DER itself is whole and would parse; the two zero bytes behind it are what
                  // must be noticed. They need the explicit length 2, as a literal would end at
                  // the first of them.
                  return Inline(
                      WrapPEM("PUBLIC KEY", PublicKeyDER(GenerateRSAKey(2048)) + std::string("\0\0", 2)));
                },
                Eq(kNotSPKI + "trailing data after the SubjectPublicKeyInfo")},
        KeyCase{"PemWithoutEndLine",
                [](const TempDir&) { return Inline(Truncated(PublicKeyPEM(GenerateRSAKey(2048)))); },
                Eq(kNoPem)},
        KeyCase{"TextWithoutPem",
                [](const TempDir&) { return Inline("MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA"); },
                Eq(kNoPem)},
        KeyCase{"RawDerInFile",
                [](const TempDir& dir) { return InFile(dir, PublicKeyDER(GenerateRSAKey(2048))); },
                Eq(kNoPem)},
        KeyCase{"EmptyFile", [](const TempDir& dir) { return InFile(dir, ""); },
                Eq(std::string(kPrefix) + "empty file")},
        KeyCase{"BlankFile", [](const TempDir& dir) { return InFile(dir, " \n\t\n"); },
                Eq(std::string(kPrefix) + "empty file")},
        KeyCase{"MissingFile",
                [](const TempDir& dir) {
                  // Built by hand because InFile would create the file. The path is not known
                  // until the test has its directory, so the table can match the message up to
                  // "open " and no further.
                  KeySetup s;
                  s.krel.public_key_file = dir.File("absent.pem");
                  return s;
                },
                StartsWith(std::string(kPrefix) + "download key file: open ")},
        KeyCase{"NothingConfigured", [](const TempDir&) { return Inline(""); },
                Eq(std::string(kPrefix) + "krel public key not specified in configuration")},
        KeyCase{"BlankInlineKey", [](const TempDir&) { return Inline(" \n "); },
                Eq(std::string(kPrefix) + "krel public key not specified in configuration")}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// Compares whole messages, path included, which the table above cannot do for a file in a
// directory made at run time.
TEST(KrelPubKeyFileTest, ReadErrorsCarryPathAndSystemReason) {
  TempDir dir;
  General g;
  g.krel.public_key_file = dir.File("absent.pem");
  base::Result<KrelCrypto> missing = sync::ResolveKrelPubKey(g.krel);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), std::string(kPrefix) + "download key file: open " +
                                           g.krel.public_key_file + ": No such file or directory");

  // A directory can be opened for reading but not read, so the failure moves from open to read,
  // and the message must name that step.
  g.krel.public_key_file = dir.Dir().string();
  base::Result<KrelCrypto> directory = sync::ResolveKrelPubKey(g.krel);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().Message(),
            std::string(kPrefix) + "download key file: read " + g.krel.public_key_file + ": Is a directory");
}

TEST(KrelPubKeyFileTest, KeyWrittenAsBlockScalarInTheConfiguration) {
  const TestKey key = GenerateRSAKey(2048);
  std::string yaml = "krel:\n  public_key: |\n";
  const std::string pem = PublicKeyPEM(key);
  // Indents each PEM line by four spaces, deeper than `public_key`, so that YAML takes it as part
  // of the block. The "|" style keeps the line feeds that PEM depends on. As in BodyCut, the text
  // must end in a line feed.
  for (std::size_t start = 0; start < pem.size();) {
    std::size_t end = pem.find('\n', start);
    yaml += "    " + pem.substr(start, end - start) + "\n";
    start = end + 1;
  }
  base::Result<KrelCrypto> got = sync::ResolveKrelPubKey(testing::ParseConfig(yaml).krel);
  ASSERT_TRUE(got) << got.error().Message();
  base::Result<EVP_PKEY*> decoded = got->pub_key.Decoded();
  ASSERT_TRUE(decoded) << decoded.error().Message();
  EXPECT_EQ(EVP_PKEY_eq(*decoded, key.get()), 1);
}

// OpenSSL's own verdict on `der`: the whole of it a SubjectPublicKeyInfo of
// an RSA key that can wrap a package key. The key when it is one.
TestKey OpenSSLVerdict(const std::string& der) {
  const auto* start = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* cursor = start;
  // d2i_PUBKEY moves `cursor` past what it has parsed and leaves `start` alone, so the difference
  // is the number of bytes used. It may succeed with bytes left over, which is why the length is
  // compared next.
  TestKey key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())), EVP_PKEY_free);
  // The null check has to come first, and the RSA check before the OAEP one. CheckRSAOAEPFits
  // reports a problem when there is one, so the negation means that a 32-byte package key can be
  // wrapped.
  const bool usable = key && static_cast<std::size_t>(cursor - start) == der.size() &&
                      EVP_PKEY_is_a(key.get(), "RSA") == 1 && !util::CheckRSAOAEPFits(key.get(), util::kWrappedKeySize);
  // Refused input leaves entries in OpenSSL's queue, and KrelPubKeyTest, which may run later in
  // the same process, expects that queue empty. Clearing comes after the checks, since they can
  // add entries too.
  ERR_clear_error();
  return usable ? key : nullptr;
}

// The table records limits on both sides: 16384 bits pass and 16392 do not, and an exponent of 65
// bits is refused on a 4096-bit modulus but accepted on one of 3072 bits.
struct CraftedKey {
  const char* name;
  std::string der;
  bool openssl_accepts;  // what OpenSSL 3 answers, so the check cannot pass on no verdict at all
};

void PrintTo(const CraftedKey& c, std::ostream* os) { *os << c.name; }

class KrelPubKeyVerdictTest : public ::testing::TestWithParam<CraftedKey> {};

// Whatever the tool accepts, OpenSSL must accept as the same key, and
// whatever OpenSSL refuses, the tool refuses. The cases sit on both sides of
// the bounds of a key's size and encoding.
TEST_P(KrelPubKeyVerdictTest, AcceptsWhatOpenSSLAcceptsAndNothingElse) {
  General g;
  g.krel.public_key = WrapPEM("PUBLIC KEY", GetParam().der);
  const base::Result<KrelCrypto> got = sync::ResolveKrelPubKey(g.krel);
  const TestKey want = OpenSSLVerdict(GetParam().der);
  // Compares OpenSSL with the table before the tool is compared with OpenSSL, so a changed answer
  // from the library is reported as such and not as a fault in the resolver.
  ASSERT_EQ(want != nullptr, GetParam().openssl_accepts);
  ASSERT_EQ(got.has_value(), want != nullptr) << (got ? "accepted" : got.error().Message());
  // Both sides refused, so there is no key left to compare.
  if (!got) return;
  const base::Result<EVP_PKEY*> decoded = got->pub_key.Decoded();
  ASSERT_TRUE(decoded) << decoded.error().Message();
  EXPECT_EQ(EVP_PKEY_eq(*decoded, want.get()), 1);
}

// 65537 is 0x010001, high byte first as DER wants it. The middle byte is zero, hence the explicit
// length.
const std::string kE65537("\x01\x00\x01", 3);

// The SubjectPublicKeyInfo of a modulus of `bits` bits ending in `last`.
std::string Crafted(std::size_t bits, unsigned char last = 0x01, const std::string& exponent = kE65537) {
  // A public key is just modulus and exponent, so both can be chosen freely without a private
  // half. Odd encodings are made by editing bytes: ALengthLongerThanNeeded replaces the leading 30
  // 82 with 30 83 00, the same length written in three bytes, and NegativeModulus drops the zero
  // byte that keeps the top bit from being read as a sign.
  return RSASubjectPublicKeyInfo(PositiveInteger(bits, last), exponent);
}

// OpenSSL also takes a negative modulus and lengths longer than DER allows:
// the tool goes on taking them, through OpenSSL.
INSTANTIATE_TEST_SUITE_P(
    Bounds, KrelPubKeyVerdictTest,
    ::testing::Values(
        CraftedKey{"Odd2048", Crafted(2048), true}, CraftedKey{"Odd2047", Crafted(2047), true},
        CraftedKey{"Odd1296", Crafted(1296), true}, CraftedKey{"Odd1288", Crafted(1288), false},
        CraftedKey{"Even2048", Crafted(2048, 0x02), false}, CraftedKey{"Odd16384", Crafted(16384), true},
        CraftedKey{"Odd16392", Crafted(16392), false},
        CraftedKey{"ExponentThree", Crafted(2048, 0x01, std::string(1, '\x03')), true},
        CraftedKey{"ExponentOne", Crafted(2048, 0x01, std::string(1, '\x01')), true},
        CraftedKey{"EvenExponent", Crafted(2048, 0x01, std::string(1, '\x04')), true},
        CraftedKey{"Exponent64BitsOn4096", Crafted(4096, 0x01, PositiveInteger(64, 0x01)), true},
        CraftedKey{"Exponent65BitsOn4096", Crafted(4096, 0x01, PositiveInteger(65, 0x01)), false},
        CraftedKey{"Exponent65BitsOn3072", Crafted(3072, 0x01, PositiveInteger(65, 0x01)), true},
        CraftedKey{"NegativeModulus", RSASubjectPublicKeyInfo(PositiveInteger(2048, 0x01).substr(1), kE65537), true},
        CraftedKey{"ModulusWithARedundantZero",
                   RSASubjectPublicKeyInfo(std::string(1, '\0') + PositiveInteger(2048, 0x01), kE65537), true},
        CraftedKey{"ALengthLongerThanNeeded", std::string("\x30\x83\x00", 3) + Crafted(2048).substr(2), true}),
    [](const ::testing::TestParamInfo<CraftedKey>& info) { return info.param.name; });

}  // namespace
}  // namespace krel::config
