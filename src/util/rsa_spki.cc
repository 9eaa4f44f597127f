#include "util/rsa_spki.h"

#include <bit>
#include <cstdint>

namespace krel::util {
namespace {

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagBitString = 0x03;
constexpr std::uint8_t kTagSequence = 0x30;

// AlgorithmIdentifier { rsaEncryption (1.2.840.113549.1.1.1), NULL }, whole.
constexpr std::string_view kRSAEncryptionAlgorithm(
    "\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 15);

// Takes DER elements off the front of a byte range.
class DerCursor {
 public:
  explicit DerCursor(std::string_view bytes) : rest_(bytes) {}

  bool empty() const { return rest_.empty(); }

  // The content of the next element when its tag is `tag` and its length is
  // written in the shortest form; nothing, and the cursor unusable, else.
  std::optional<std::string_view> nextContent(std::uint8_t tag) {
    if (rest_.size() < 2 || static_cast<std::uint8_t>(rest_[0]) != tag) return giveUp();
    const auto first = static_cast<std::uint8_t>(rest_[1]);
    std::size_t header = 2;
    std::size_t length = first;
    if (first >= 0x80) {
      // Long form: 1 to 4 length bytes (more is no key), the first non-zero,
      // and used only for lengths the short form cannot write.
      const std::size_t count = first & 0x7fU;
      if (count == 0 || count > 4 || rest_.size() < 2 + count || rest_[2] == '\0') return giveUp();
      length = 0;
      for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<std::uint8_t>(rest_[2 + i]);
      if (length < 0x80) return giveUp();
      header += count;
    }
    if (rest_.size() - header < length) return giveUp();
    std::string_view content = rest_.substr(header, length);
    rest_.remove_prefix(header + length);
    return content;
  }

  // Takes the next bytes when they are exactly `want`; false, and the
  // cursor unusable, else.
  bool nextIs(std::string_view want) {
    if (!rest_.starts_with(want)) {
      giveUp();
      return false;
    }
    rest_.remove_prefix(want.size());
    return true;
  }

 private:
  std::optional<std::string_view> giveUp() {
    rest_ = {};
    return std::nullopt;
  }

  std::string_view rest_;
};

struct PositiveInteger {
  std::size_t bits = 0;
  bool odd = false;
};

// A positive INTEGER's content in its shortest form: no sign bit set, and a
// leading zero byte only where the next byte's top bit needs it.
std::optional<PositiveInteger> ReadPositive(std::string_view content) {
  if (content.empty() || static_cast<std::uint8_t>(content[0]) >= 0x80) return std::nullopt;
  if (content[0] == '\0') {
    if (content.size() == 1 || static_cast<std::uint8_t>(content[1]) < 0x80) return std::nullopt;
    content.remove_prefix(1);
  }
  const auto top = static_cast<std::uint8_t>(content[0]);
  return PositiveInteger{(content.size() - 1) * 8 + static_cast<std::size_t>(std::bit_width(top)),
                         (static_cast<std::uint8_t>(content.back()) & 1U) != 0};
}

}  // namespace

std::optional<PlainRSAPublicKey> ReadPlainRSAPublicKey(std::string_view der) {
  DerCursor outer(der);
  const auto spki = outer.nextContent(kTagSequence);
  if (!spki || !outer.empty()) return std::nullopt;

  DerCursor fields(*spki);
  if (!fields.nextIs(kRSAEncryptionAlgorithm)) return std::nullopt;
  const auto bits = fields.nextContent(kTagBitString);
  if (!bits || !fields.empty() || bits->empty() || (*bits)[0] != '\0') return std::nullopt;

  // RSAPublicKey { modulus INTEGER, publicExponent INTEGER }, after the
  // bit string's count of unused bits.
  DerCursor in_bits(bits->substr(1));
  const auto rsa_key = in_bits.nextContent(kTagSequence);
  if (!rsa_key || !in_bits.empty()) return std::nullopt;
  DerCursor numbers(*rsa_key);
  const auto modulus_content = numbers.nextContent(kTagInteger);
  const auto exponent_content = numbers.nextContent(kTagInteger);
  if (!modulus_content || !exponent_content || !numbers.empty()) return std::nullopt;
  const auto modulus = ReadPositive(*modulus_content);
  const auto exponent = ReadPositive(*exponent_content);
  if (!modulus || !exponent) return std::nullopt;
  return PlainRSAPublicKey{modulus->bits, exponent->bits, modulus->odd, exponent->odd};
}

}  // namespace krel::util
