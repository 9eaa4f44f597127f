#include "config/ca_file.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <optional>

#include "util/openssl_ptr.h"
#include "util/read_file.h"

namespace krel::config {
namespace {

// The number of certificates in `pem`; none when a certificate block does not
// parse. Text between the blocks (the comments of a bundle) is allowed.
std::optional<std::size_t> CountCertificates(const std::string& pem) {
  util::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  std::size_t count = 0;
  for (;;) {
    util::X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (cert) {
      ++count;
      continue;
    }
    // The end of the text, or a block that is not a certificate.
    const unsigned long reason = ERR_GET_REASON(ERR_peek_last_error());
    ERR_clear_error();
    if (reason == PEM_R_NO_START_LINE) return count;
    return std::nullopt;
  }
}

}  // namespace

base::Result<std::string> LoadCAFile(const std::string& path) {
  auto pem = util::ReadFile(path, kMaxCAFileSize);
  if (!pem) return base::Fail(base::Errorf("CA file: {}", pem.error().Message()));
  std::optional<std::size_t> count = CountCertificates(*pem);
  if (!count) return base::Fail(base::Errorf("CA file {}: a certificate in it cannot be read", path));
  if (*count == 0) return base::Fail(base::Errorf("CA file {}: holds no PEM certificate", path));
  return std::move(*pem);
}

}  // namespace krel::config
