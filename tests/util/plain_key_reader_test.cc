/*
 * Feeds two strict readers, one for DER-encoded RSA public keys and one for PEM blocks, with plain
 * input and with variants that break a single rule. The DER helpers nest: RSAKeyFields goes into
 * RSAPublicKeyBits, which Spki joins to an Algorithm, while PlainSpki yields a complete key in one
 * call. Pem turns such bytes into text with a chosen label, width and newline. In both tables a
 * variant outside the plain form must give an empty optional, and further tests run generated keys
 * and each base64 padding through the readers.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/der.h"
#include "support/test_keys.h"
#include "util/plain_pem.h"
#include "util/rsa_spki.h"

namespace krel::util {
namespace {

using krel::testing::DerElement;

// DER tag bytes. 0x30 is SEQUENCE with its "constructed" bit already set, as it holds other
// elements.
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kBitString = 0x03;
constexpr unsigned char kOid = 0x06;
constexpr unsigned char kNull = 0x05;

// The two identifiers differ only in the last byte, so the RSA-PSS case changes nothing else in
// the structure.
const std::string kRSAEncryption("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9);
const std::string kRSAPSS("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a", 9);

// A 2048-bit modulus, odd unless `last` is even.
std::string Modulus2048(unsigned char last = 0x01) { return testing::PositiveInteger(2048, last); }
// The explicit length is needed because a C string would end at the zero in the middle. The value
// 0x010001 has 17 significant bits, the exponent_bits expected further down.
const std::string kExponent65537("\x01\x00\x01", 3);

// Without null_parameters the NULL element is left out altogether, not written empty, which is a
// different encoding that the reader must refuse.
std::string Algorithm(const std::string& oid = kRSAEncryption, bool null_parameters = true) {
  return DerElement(kSequence, DerElement(kOid, oid) + (null_parameters ? DerElement(kNull, "") : ""));
}

// The content of a BIT STRING opens with the number of unused bits in its last byte. A key is made
// of whole bytes, so any count but zero is wrong here.
std::string RSAPublicKeyBits(const std::string& rsa_key, char unused_bits = '\0') {
  return DerElement(kBitString, std::string(1, unused_bits) + rsa_key);
}

// Takes the raw content bytes of both integers, so a case can pass an encoding that DER forbids,
// such as an empty integer or one with a spare zero in front.
std::string RSAKeyFields(const std::string& modulus, const std::string& exponent) {
  return DerElement(kSequence, DerElement(kInteger, modulus) + DerElement(kInteger, exponent));
}

std::string Spki(const std::string& algorithm, const std::string& bits) {
  return DerElement(kSequence, algorithm + bits);
}

// Builds the key through the support helper; the helpers above serve the cases that have to alter
// an inner layer.
std::string PlainSpki(const std::string& modulus = Modulus2048(), const std::string& exponent = kExponent65537) {
  return testing::RSASubjectPublicKeyInfo(modulus, exponent);
}

// `der` with the length of its outermost element written in `count` bytes,
// which DER forbids when fewer would do.
std::string WithLongLength(const std::string& der, std::size_t count) {
  // A length byte below 0x80 is the length itself; otherwise its low seven bits tell how many
  // length bytes follow. The plain 2048-bit key has 294 bytes and two such length bytes, so header
  // is 4 and length 290.
  const auto first = static_cast<unsigned char>(der[1]);
  const std::size_t header = first < 0x80 ? 2 : 2 + (first & 0x7fU);
  const std::size_t length = der.size() - header;
  std::string out(1, der[0]);
  out += static_cast<char>(0x80 | count);
  // Written high byte first in exactly `count` bytes, with zeros filling the front: 290 in three
  // bytes is 00 01 22, where two would do.
  for (std::size_t i = count; i > 0; --i) out += static_cast<char>((length >> (8 * (i - 1))) & 0xffU);
  return out + der.substr(header);
}

// An empty `want` means that the reader must refuse `der`.
struct SpkiCase {
  const char* name;
  std::string der;
  std::optional<PlainRSAPublicKey> want;
};

void PrintTo(const SpkiCase& c, std::ostream* os) { *os << c.name; }

class PlainRSAPublicKeyTest : public ::testing::TestWithParam<SpkiCase> {};

TEST_P(PlainRSAPublicKeyTest, ReadsOnlyThePlainForm) {
  const std::optional<PlainRSAPublicKey> got = ReadPlainRSAPublicKey(GetParam().der);
  // From here on both optionals agree, so the return below ends just the cases that expect a
  // refusal.
  ASSERT_EQ(got.has_value(), GetParam().want.has_value());
  if (!got) return;
  EXPECT_EQ(got->modulus_bits, GetParam().want->modulus_bits);
  EXPECT_EQ(got->exponent_bits, GetParam().want->exponent_bits);
  EXPECT_EQ(got->modulus_odd, GetParam().want->modulus_odd);
  EXPECT_EQ(got->exponent_odd, GetParam().want->exponent_odd);
}

// A modulus with its top bit set needs a zero byte in front: without it the INTEGER is negative,
// and a second zero is redundant. Exponent 3 is binary 11, hence 2 bits. IndefiniteLength swaps
// the four header bytes for 30 80 and appends two zero bytes as the end mark, a form that BER
// allows and DER does not.
INSTANTIATE_TEST_SUITE_P(
    Forms, PlainRSAPublicKeyTest,
    ::testing::Values(
        SpkiCase{"Plain", PlainSpki(), PlainRSAPublicKey{2048, 17, true, true}},
        SpkiCase{"EvenModulusSmallExponent", PlainSpki(Modulus2048(0x02), std::string(1, '\x03')),
                 PlainRSAPublicKey{2048, 2, false, true}},
        SpkiCase{"ModulusWithoutItsSignByteIsNegative", PlainSpki(Modulus2048().substr(1)), std::nullopt},
        SpkiCase{"ModulusWithARedundantZero", PlainSpki(std::string(1, '\0') + Modulus2048()), std::nullopt},
        SpkiCase{"ZeroExponent", PlainSpki(Modulus2048(), std::string(1, '\0')), std::nullopt},
        SpkiCase{"EmptyExponent", PlainSpki(Modulus2048(), ""), std::nullopt},
        SpkiCase{"AlgorithmWithoutParameters",
                 Spki(Algorithm(kRSAEncryption, false), RSAPublicKeyBits(RSAKeyFields(Modulus2048(), kExponent65537))),
                 std::nullopt},
        SpkiCase{"RSAPSSAlgorithm", Spki(Algorithm(kRSAPSS), RSAPublicKeyBits(RSAKeyFields(Modulus2048(), kExponent65537))),
                 std::nullopt},
        SpkiCase{"UnusedBitsInTheBitString",
                 Spki(Algorithm(), RSAPublicKeyBits(RSAKeyFields(Modulus2048(), kExponent65537), '\x01')), std::nullopt},
        SpkiCase{"ALengthLongerThanNeeded", WithLongLength(PlainSpki(), 3), std::nullopt},
        SpkiCase{"ALengthWithALeadingZeroByte", WithLongLength(PlainSpki(), 4), std::nullopt},
        SpkiCase{"ByteAfterTheStructure", PlainSpki() + std::string(1, '\0'), std::nullopt},
        SpkiCase{"ThirdIntegerInTheKey",
                 Spki(Algorithm(), RSAPublicKeyBits(DerElement(
                                       kSequence, DerElement(kInteger, Modulus2048()) +
                                                      DerElement(kInteger, kExponent65537) +
                                                      DerElement(kInteger, kExponent65537)))),
                 std::nullopt},
        SpkiCase{"ByteAfterTheKeyInsideTheBitString",
                 Spki(Algorithm(), RSAPublicKeyBits(RSAKeyFields(Modulus2048(), kExponent65537) + std::string(1, '\0'))),
                 std::nullopt},
        SpkiCase{"CutShort", PlainSpki().substr(0, 200), std::nullopt},
        SpkiCase{"IndefiniteLength", "\x30\x80" + PlainSpki().substr(4) + std::string(2, '\0'), std::nullopt},
        SpkiCase{"Empty", "", std::nullopt}),
    [](const ::testing::TestParamInfo<SpkiCase>& info) { return info.param.name; });

TEST(PlainRSAPublicKeyTest, ReadsWhatOpenSSLWritesForEveryKeySize) {
  for (unsigned bits : {2048U, 3072U, 4096U}) {
    const std::string der = testing::PublicKeyDER(testing::GenerateRSAKey(bits));
    const std::optional<PlainRSAPublicKey> got = ReadPlainRSAPublicKey(der);
    ASSERT_TRUE(got) << bits;
    // Equality is exact because the top bit of an RSA modulus of a given size is set.
    EXPECT_EQ(got->modulus_bits, bits);
    EXPECT_EQ(got->exponent_bits, 17u);
    EXPECT_TRUE(got->modulus_odd && got->exponent_odd);
  }
}

// The PEM text of `der` with lines of `width` characters and `newline`
// between them, under `label`.
std::string Pem(const std::string& der, const std::string& label = "PUBLIC KEY", std::size_t width = 64,
                const std::string& newline = "\n") {
  // WrapPEM does the base64 encoding. The loop then skips the BEGIN line and joins the data lines
  // into one string, which can be cut again at another width. It stops at the dashes of the END
  // line, so that line must be there.
  const std::string base64 = testing::WrapPEM(label, der);
  std::string body;
  for (std::size_t start = base64.find('\n') + 1; base64.compare(start, 5, "-----") != 0;) {
    const std::size_t end = base64.find('\n', start);
    body += base64.substr(start, end - start);
    start = end + 1;
  }
  std::string out = "-----BEGIN " + label + "-----" + newline;
  // substr stops at the end of the data, so the last line may be shorter and still gets its
  // newline.
  for (std::size_t at = 0; at < body.size(); at += width) out += body.substr(at, width) + newline;
  return out + "-----END " + label + "-----" + newline;
}

// An accepted case must decode to kDer, so every row marked plain has to wrap exactly those bytes.
struct PemCase {
  const char* name;
  std::string text;
  bool plain;
};

void PrintTo(const PemCase& c, std::ostream* os) { *os << c.name; }

class PlainPemBlockTest : public ::testing::TestWithParam<PemCase> {};

// Its 294 bytes divide by three, so the base64 has no padding; the padding test cuts it shorter to
// get the other endings.
const std::string kDer = PlainSpki();

TEST_P(PlainPemBlockTest, ReadsOnlyThePlainForm) {
  const std::optional<std::string> got = ReadPlainPemBlock(GetParam().text);
  ASSERT_EQ(got.has_value(), GetParam().plain);
  if (got) {
    EXPECT_EQ(*got, kDer);
  }
}

// Text around the block is allowed unless it brings dashes of its own, and only the last data line
// may be shorter than 64 characters. In "MIJ=" three characters carry 18 bits for two bytes: J is
// 9, binary 001001, so the two spare bits are 01 where zeros are required.
INSTANTIATE_TEST_SUITE_P(
    Forms, PlainPemBlockTest,
    ::testing::Values(PemCase{"Plain", Pem(kDer), true},
                      PemCase{"WithoutTheLastNewline", Pem(kDer).substr(0, Pem(kDer).size() - 1), true},
                      PemCase{"TextAroundTheBlock", "Krel key\nissued 2026\n" + Pem(kDer) + "valid until 2030\n", true},
                      PemCase{"AnyLabel", Pem(kDer, "CERTIFICATE"), true},
                      PemCase{"DashesBeforeTheBlock", "-----\n" + Pem(kDer), false},
                      PemCase{"BeginNotAtTheStartOfALine", "key: " + Pem(kDer), false},
                      PemCase{"CarriageReturns", Pem(kDer, "PUBLIC KEY", 64, "\r\n"), false},
                      PemCase{"SeventySixCharacterLines", Pem(kDer, "PUBLIC KEY", 76), false},
                      PemCase{"LowerCaseLabel", Pem(kDer, "public key"), false},
                      PemCase{"EndLabelDiffers",
                              Pem(kDer).substr(0, Pem(kDer).find("-----END")) + "-----END RSA PUBLIC KEY-----\n",
                              false},
                      PemCase{"NoEndLine", Pem(kDer).substr(0, Pem(kDer).find("-----END")), false},
                      PemCase{"AHeaderLine",
                              "-----BEGIN PUBLIC KEY-----\nProc-Type: 4,ENCRYPTED\n\n" +
                                  Pem(kDer).substr(Pem(kDer).find('\n') + 1),
                              false},
                      PemCase{"NoData", "-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n", false},
                      PemCase{"NotBase64", "-----BEGIN PUBLIC KEY-----\nMII*\n-----END PUBLIC KEY-----\n", false},
                      PemCase{"PaddingBitsSet", "-----BEGIN PUBLIC KEY-----\nMIJ=\n-----END PUBLIC KEY-----\n", false},
                      PemCase{"PaddingInTheMiddle", "-----BEGIN PUBLIC KEY-----\nMI==MIIB\n-----END PUBLIC KEY-----\n",
                              false},
                      PemCase{"ShortLineBeforeTheLast",
                              "-----BEGIN PUBLIC KEY-----\nMIIB\nMIIB\n-----END PUBLIC KEY-----\n", false}),
    [](const ::testing::TestParamInfo<PemCase>& info) { return info.param.name; });

// Every end a block can have: the base64 of 292 bytes ends in "==", of 293
// in "=" and of 294 in neither.
TEST(PlainPemBlockTest, ReadsEveryPaddingThatOpenSSLWrites) {
  for (std::size_t size : {292U, 293U, 294U}) {
    // A shortened key is no longer valid DER, which does not matter here: the PEM reader returns
    // the bytes without looking into them.
    const std::string der = kDer.substr(0, size);
    const std::optional<std::string> got = ReadPlainPemBlock(testing::WrapPEM("PUBLIC KEY", der));
    ASSERT_TRUE(got) << size;
    EXPECT_EQ(*got, der);
  }
}

}  // namespace
}  // namespace krel::util
