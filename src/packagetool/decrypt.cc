/*
 * Carries out the decrypt subcommand and offers the two envelope helpers it is built around or
 * beside. RunDecrypt checks its flags, reads the envelope, opens it through OpenWithKeyFile and
 * writes the package; the first error ends the run. LooksEncrypted is a guess from length and
 * content alone and needs no key.
 */
#include "packagetool/decrypt.h"

#include <algorithm>

#include "sync/package_format.h"
#include "encrypt/envelope.h"
#include "encrypt/envelope_open.h"
#include "packagetool/args.h"
#include "packagetool/commands.h"
#include "packagetool/io.h"
#include "packagetool/private_key.h"
#include "util/utf8.h"

namespace krel::packagetool {

base::Result<std::string> OpenWithKeyFile(const std::string& key_path, std::string_view envelope) {
  auto key = LoadPrivateKey(key_path);
  if (!key) return base::Fail(key.error());
  return encrypt::OpenEnvelope(key->get(), envelope);
}

bool LooksEncrypted(std::string_view bytes) {
  // 2048 / 8 gives a key block of 256 bytes; a larger RSA key only makes the envelope longer, so
  // this stays the lower bound.
  constexpr std::size_t kSmallestEnvelope = 2048 / 8 + encrypt::kNonceSize + encrypt::kTagSize;
  constexpr std::size_t kTextChecked = 256;
  if (bytes.size() < kSmallestEnvelope) return false;
  const std::string_view after_header = bytes.substr(sync::kPackageFixedHeader);
  return !util::IsValidUTF8(after_header.substr(0, std::min(after_header.size(), kTextChecked)));
}

base::Error RunDecrypt(const std::vector<std::string>& words, std::ostream& out) {
  auto args =
      ParseToolArgs(words, FlagSpec{.with_value = {"key", "in", "out"}, .switches = {}, .positional = false});
  if (!args) return args.error();
  auto key_path = args->Value("key");
  if (!key_path) return base::Error::New("-key flag not set: the PEM file of the RSA private key");
  auto in_path = args->Value("in");
  if (!in_path) return base::Error::New("-in flag not set: the envelope file (- for standard input)");

  auto envelope = ReadInput(*in_path);
  if (!envelope) return envelope.error();
  auto package = OpenWithKeyFile(*key_path, *envelope);
  if (!package) return package.error();
  // Output comes last, so a failed decryption leaves an existing file untouched.
  return WriteOutput(args->Value("out").value_or("-"), *package, out);
}

}  // namespace krel::packagetool
