/*
 * Supplies RSA and EC keys for tests and turns them into PEM or DER text. RSA pairs are slow to
 * generate, so KeptRSAKey looks for a stored PEM file first and writes one when there is none; EC
 * keys are made anew on each call. The public encoders and the key store share Encode, which
 * throws on failure, so callers never get a partial encoding.
 */
#include "support/test_keys.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/encoder.h>
#include <openssl/pem.h>

namespace krel::testing {
namespace {

// The selection picks the public part or the whole pair. OpenSSL allocates the output, so it is
// copied by length into the string and released with OPENSSL_free.
std::string Encode(const TestKey& key, int selection, const char* format, const char* structure) {
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key.get(), selection, format, structure, nullptr);
  unsigned char* data = nullptr;
  std::size_t len = 0;
  const bool ok = ctx != nullptr && OSSL_ENCODER_to_data(ctx, &data, &len) == 1;
  OSSL_ENCODER_CTX_free(ctx);
  if (!ok) throw std::runtime_error(std::string("cannot encode test key as ") + format + "/" + structure);
  std::string out(reinterpret_cast<const char*>(data), len);
  OPENSSL_free(data);
  return out;
}

// Turns OpenSSL's null result into an exception and otherwise attaches the matching free function,
// so a TestKey from here is never null.
TestKey Own(EVP_PKEY* key, const char* what) {
  if (key == nullptr) throw std::runtime_error(std::string("cannot generate ") + what);
  return TestKey(key, EVP_PKEY_free);
}

TestKey ReadPrivateKey(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A missing file reads as no content, and text that does not parse gives null below. KeptRSAKey
  // treats both alike: it makes a new pair and replaces the file.
  if (pem.empty()) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  return key != nullptr ? TestKey(key, EVP_PKEY_free) : nullptr;
}

// The pair kept under `name`, made and kept on first use. Test processes run
// side by side: a new pair is written beside its place and renamed into it,
// so a reader finds a whole file or none, and two makers simply both win.
TestKey KeptRSAKey(const std::string& name, unsigned bits) {
  const std::filesystem::path dir = KREL_TEST_KEY_DIR;
  const std::filesystem::path path = dir / name;
  if (TestKey kept = ReadPrivateKey(path)) return kept;
  TestKey made = Own(EVP_RSA_gen(bits), "an RSA test key");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The process id keeps makers in different processes from writing to the same partial file. It
  // has to be in the same directory, as a rename is atomic only within one file system.
  const std::filesystem::path part = dir / fmt::format("{}.{}.part", name, ::getpid());
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << PrivateKeyPEM(made);
  }
  std::filesystem::rename(part, path, ec);
  // Failing to store the pair is not an error: the partial file is removed and the new key is
  // still returned, at the cost of making one again next time.
  if (ec) std::filesystem::remove(part, ec);
  return made;
}

}  // namespace

TestKey GenerateRSAKey(unsigned bits) {
  static std::mutex mutex;
  static std::map<unsigned, int> handed_out;
  int index = 0;
  {
    std::lock_guard lock(mutex);
    // Numbers start at 0 for each size: two calls for 2048 bits use rsa-2048-0.pem and
    // rsa-2048-1.pem, and a first call for 3072 uses rsa-3072-0.pem. Keys of one process thus
    // differ, while the next process reuses the same files. The lock covers only the count, so
    // slow generation does not hold up other threads.
    index = handed_out[bits]++;
  }
  return KeptRSAKey(fmt::format("rsa-{}-{}.pem", bits, index), bits);
}

const TestKey& SharedRSAKey() {
  // Initialised once even when threads race, and stored under a name GenerateRSAKey cannot
  // produce, so it never doubles as one of its keys.
  static const TestKey key = KeptRSAKey("rsa-2048-shared.pem", 2048);
  return key;
}

TestKey GenerateECKey(const char* curve) { return Own(EVP_EC_gen(curve), "an EC test key"); }

std::string PublicKeyPEM(const TestKey& key, const char* structure) {
  return Encode(key, EVP_PKEY_PUBLIC_KEY, "PEM", structure);
}

// Writes unencrypted PKCS#8, which ReadPrivateKey can load again without a passphrase.
std::string PrivateKeyPEM(const TestKey& key) {
  return Encode(key, EVP_PKEY_KEYPAIR, "PEM", "PrivateKeyInfo");
}

std::string PublicKeyDER(const TestKey& key) {
  return Encode(key, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo");
}

// The label becomes the BEGIN and END lines and is not checked against the bytes, so "PUBLIC KEY"
// fits only what PublicKeyDER returns.
std::string WrapPEM(const std::string& label, const std::string& der) {
  BIO* bio = BIO_new(BIO_s_mem());
  const bool ok = bio != nullptr &&
                  PEM_write_bio(bio, label.c_str(), "", reinterpret_cast<const unsigned char*>(der.data()),
                                static_cast<long>(der.size())) > 0;
  std::string out;
  if (ok) {
    char* text = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminating zero, so the text is
    // copied by length before BIO_free.
    long len = BIO_get_mem_data(bio, &text);
    out.assign(text, static_cast<std::size_t>(len));
  }
  BIO_free(bio);
  if (!ok) throw std::runtime_error("cannot write a PEM block");
  return out;
}

}  // namespace krel::testing
