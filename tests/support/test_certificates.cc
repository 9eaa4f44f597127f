#include "support/test_certificates.h"

#include <stdexcept>
#include <vector>

#include "support/process.h"

namespace krel::testing {
namespace {

constexpr const char* kOpenSSL = "/usr/bin/openssl";

void OpenSSL(const std::vector<std::string>& args) {
  ProcessResult r = RunProcess(kOpenSSL, args);
  if (r.exit_code != 0) throw std::runtime_error("openssl " + args.front() + " failed: " + r.err);
}

}  // namespace

TestCertificates::TestCertificates(const std::string& name, const std::string& server_names) {
  // EC keys: quick to make, and what a modern server would present.
  OpenSSL({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
           "-subj", "/CN=" + name + " CA", "-keyout", dir_.File("ca.key"), "-out", ca_file(), "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  OpenSSL({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
           "/CN=" + name + " server", "-keyout", server_key_file(), "-out", dir_.File("server.csr")});
  std::string ext = dir_.Write("server.ext",
                               "basicConstraints=CA:FALSE\n"
                               "keyUsage=critical,digitalSignature\n"
                               "extendedKeyUsage=serverAuth\n"
                               "subjectAltName=" + server_names + "\n");
  OpenSSL({"x509", "-req", "-in", dir_.File("server.csr"), "-CA", ca_file(), "-CAkey", dir_.File("ca.key"),
           "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", server_cert_file()});
}

}  // namespace krel::testing
