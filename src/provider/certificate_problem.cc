#include "provider/certificate_problem.h"

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

#include <fmt/format.h>

#include "util/openssl_ptr.h"

namespace krel::provider {
namespace {

// "2026-01-31 23:59:59 UTC"; a time OpenSSL cannot read stays as written.
std::string timeText(const ASN1_TIME* t) {
  tm parts{};
  if (ASN1_TIME_to_tm(t, &parts) != 1) return "an unreadable time";
  // The tm fields count years from 1900 and months from 0, so January 2026 arrives as 126 and 0
  // and prints as 2026-01.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

std::string subjectText(X509* cert) {
  util::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0, XN_FLAG_RFC2253) < 0) return "?";
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminating zero and goes away with
  // bio, so the bytes are copied by size.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string verdictText(int error, const std::string& host) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return "it has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "it is not valid yet";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return "it is self-signed and not trusted";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return "its issuer is not a trusted CA";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return fmt::format("it is made out for another name than {}", host);
    default: return fmt::format("it does not verify ({})", X509_verify_cert_error_string(error));
  }
}

// The verification error of `cert` for `host`; X509_V_OK when it passes.
int verify(X509* cert, const TrustedRoots& roots, const std::string& host) {
  util::X509StorePtr store(X509_STORE_new());
  // Declared after store so that it is freed first: the context keeps a plain pointer to the
  // store.
  util::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !ctx) return X509_V_ERR_OUT_OF_MEM;
  X509_STORE_load_file(store.get(), roots.file.c_str());
  if (!roots.dir.empty()) X509_STORE_load_path(store.get(), roots.dir.c_str());
  // No intermediate certificates are passed, so an issuer has to be found in the loaded roots.
  if (X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr) != 1) return X509_V_ERR_UNSPECIFIED;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  in6_addr address{};
  const bool is_address =
      inet_pton(AF_INET, host.c_str(), &address) == 1 || inet_pton(AF_INET6, host.c_str(), &address) == 1;
  // An IP address is matched against the certificate's IP entries and a name against its host
  // names, so the kind of host decides which check is set. It has to be in place before
  // X509_verify_cert runs.
  if (is_address) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  if (X509_verify_cert(ctx.get()) == 1) return X509_V_OK;
  return X509_STORE_CTX_get_error(ctx.get());
}

// The names `cert` is made out for: its DNS and IP subject alternative
// names, or its subject's common names when it has none (as name checks do).
std::vector<std::string> certificateNames(X509* cert) {
  std::vector<std::string> names;
  auto* alt = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; alt != nullptr && i < sk_GENERAL_NAME_num(alt); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(alt, i);
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING* dns = name->d.dNSName;
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                         static_cast<std::size_t>(ASN1_STRING_length(dns)));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* ip = name->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = {};
      const int family = ASN1_STRING_length(ip) == 4 ? AF_INET : AF_INET6;
      if (inet_ntop(family, ASN1_STRING_get0_data(ip), text, sizeof text) != nullptr) names.emplace_back(text);
    }
  }
  GENERAL_NAMES_free(alt);
  if (!names.empty()) return names;
  const X509_NAME* subject = X509_get_subject_name(cert);
  for (int at = -1; (at = X509_NAME_get_index_by_NID(subject, NID_commonName, at)) >= 0;) {
    const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, cn);
    if (length >= 0) names.emplace_back(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
  }
  return names;
}

}  // namespace

bool IsCertificateRefusal(std::string_view error_text) {
  // GnuTLS under libldap: "TLS: peer cert untrusted or revoked (0x42)",
  // "TLS: peer certificate is expired", "TLS: hostname (...) does not match
  // common name in certificate (...)".
  return error_text.find("TLS: peer cert") != std::string_view::npos ||
         error_text.find("TLS: hostname") != std::string_view::npos ||
         error_text.find("TLS: unable to get peer certificate") != std::string_view::npos;
}

CertificateProblem DescribeCertificateProblem(std::string_view der, const TrustedRoots& roots,
                                              const std::string& host) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  util::X509Ptr cert(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
  if (!cert) return {};
  const int error = verify(cert.get(), roots, host);
  if (error == X509_V_OK) return {};
  CertificateProblem out;
  out.text = fmt::format("{} (subject {}, valid from {} to {})", verdictText(error, host), subjectText(cert.get()),
                         timeText(X509_get0_notBefore(cert.get())), timeText(X509_get0_notAfter(cert.get())));
  out.wrong_name = error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH;
  if (out.wrong_name) out.names = certificateNames(cert.get());
  return out;
}

}  // namespace krel::provider
