/*
 * Loads an RSA private key from a PEM file through OpenSSL and wipes the file's text from its
 * buffer on each way out after a successful read. When parsing fails, marker words in the text
 * decide which error the user sees.
 */
#include "packagetool/private_key.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

#include "util/read_file.h"

namespace krel::packagetool {
namespace {

// Far above any RSA key PEM; stops a wrong path such as /dev/zero early.
constexpr std::size_t kMaxKeyFileSize = 1 << 20;

// Never ask for a passphrase: the tool runs in scripts, and a prompt would
// hang them.
int NoPassphrase(char*, int, int, void*) { return -1; }

// Holds a reference, so the string must outlive it. OPENSSL_cleanse is used because a compiler may
// drop a plain memset on memory about to be freed.
struct Cleansed {
  std::string& text;
  ~Cleansed() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

base::Result<PrivateKey> LoadPrivateKey(const std::string& path) {
  auto content = util::ReadFileUpTo(path, kMaxKeyFileSize);
  if (!content) return base::Fail(base::Errorf("private key: {}", content.error()));
  if (!*content) return base::Fail(base::Errorf("private key {}: the file is too large for a key", path));
  std::string& text = **content;
  Cleansed cleanse{text};

  // The BIO reads `text` in place; being declared after `cleanse`, it is freed before the wipe.
  // The file size limit keeps the cast to int in range.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                &BIO_free);
  if (!bio) return base::Fail(base::Errorf("private key {}: out of memory", path));
  PrivateKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &NoPassphrase, nullptr), &EVP_PKEY_free);
  // Entries left in the thread's error queue could be taken for the failure of a later OpenSSL
  // call.
  ERR_clear_error();
  if (!key) {
    if (text.find("PUBLIC KEY-----") != std::string::npos) {
      return base::Fail(
          base::Errorf("private key {}: the file holds a public key; the private key is needed", path));
    }
    // Both encrypted forms carry this word: the PKCS#8 BEGIN line and the Proc-Type line of
    // traditional PEM.
    if (text.find("ENCRYPTED") != std::string::npos) {
      return base::Fail(
          base::Errorf("private key {}: the key is protected by a passphrase; "
                       "decrypt it first (openssl pkey -in KEY -out PLAIN)",
                       path));
    }
    return base::Fail(base::Errorf("private key {}: no PEM private key found in the file", path));
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return base::Fail(base::Errorf("private key {}: not an RSA key", path));
  }
  return key;
}

}  // namespace krel::packagetool
