/*
 * Builds a small certificate chain by running the openssl command step by step, each step reading
 * files that earlier ones left in the temporary directory. Both constructors make the CA first,
 * since signing needs its certificate and key. The ordinary one then creates a key with a signing
 * request and has the CA sign it. The other produces certificates to be refused, either
 * self-signed or dated through the stateful "openssl ca" command.
 */
#include "support/test_certificates.h"

#include <stdexcept>
#include <vector>

#include "support/process.h"

namespace krel::testing {
namespace {

constexpr const char* kOpenSSL = "/usr/bin/openssl";

// A failed step throws out of the constructor that runs it. dir_ is complete by then, so its
// destructor still removes the files made so far.
void OpenSSL(const std::vector<std::string>& args) {
  ProcessResult r = RunProcess(kOpenSSL, args);
  if (r.exit_code != 0) throw std::runtime_error("openssl " + args.front() + " failed: " + r.err);
}

// EC keys: quick to make, and what a modern server would present.
const std::vector<std::string> kNewECKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// One command makes both the key and the self-signed CA certificate. The -nodes in kNewECKey
// leaves the key unencrypted, so neither this step nor a later signing asks for a passphrase.
void TestCertificates::makeCA(const std::string& name) {
  OpenSSL(Join(Join({"req", "-x509"}, kNewECKey),
               {"-days", "2", "-subj", "/CN=" + name + " CA", "-keyout", dir_.File("ca.key"), "-out", ca_file(),
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
}

std::string TestCertificates::serverExtensions(const std::string& server_names) {
  return dir_.Write("server.ext",
                    "basicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectAltName=" + server_names + "\n");
}

TestCertificates::TestCertificates(const std::string& name, const std::string& server_names) {
  makeCA(name);
  OpenSSL(Join(Join({"req", "-new"}, kNewECKey), {"-subj", "/CN=" + name + " server", "-keyout",
                                                   server_key_file(), "-out", dir_.File("server.csr")}));
  const std::string ext = serverExtensions(server_names);
  // -CAcreateserial makes the CA's serial number file, which does not exist yet in a fresh
  // directory.
  OpenSSL({"x509", "-req", "-in", dir_.File("server.csr"), "-CA", ca_file(), "-CAkey", dir_.File("ca.key"),
           "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", server_cert_file()});
}

TestCertificates::TestCertificates(const std::string& name, Validity validity, bool self_signed) {
  makeCA(name);
  const std::string ext = serverExtensions(kLoopbackNames);
  const std::string subject = "/CN=" + name + " server";
  // Self-signing is decided first, so validity has no effect here and the certificate is good for
  // two days from now. It still carries the loopback names, so a client that refuses it does so
  // over the signer and not over a name mismatch. The CA exists too, so ca_file() names a real CA
  // that did not sign it.
  if (self_signed) {
    OpenSSL(Join(Join({"req", "-x509"}, kNewECKey), {"-days", "2", "-subj", subject, "-keyout", server_key_file(),
                                                      "-out", server_cert_file(), "-extensions", "v3_server",
                                                      "-config", dir_.Write("self.cnf",
                                                                            "[req]\ndistinguished_name=dn\n[dn]\n"
                                                                            "[v3_server]\nsubjectAltName=" +
                                                                                std::string(kLoopbackNames) + "\n")}));
    return;
  }
  // `openssl x509` of OpenSSL 3.0 only signs from now on; `openssl ca` takes
  // any dates.
  OpenSSL(Join(Join({"req", "-new"}, kNewECKey),
               {"-subj", subject, "-keyout", server_key_file(), "-out", dir_.File("server.csr")}));
  // "openssl ca" keeps records of what it issued: the database and the serial file named in the
  // configuration must exist before it runs.
  dir_.Write("index.txt", "");
  dir_.Write("serial", "01\n");
  // The policy asks only for a common name, which the subject above supplies. new_certs_dir is
  // required because the command also stores its own copy of each certificate there.
  const std::string config = dir_.Write("ca.cnf", "[ca]\ndefault_ca=test\n[test]\ndatabase=" + dir_.File("index.txt") +
                                                      "\nnew_certs_dir=" + dir_.Dir().string() +
                                                      "\nserial=" + dir_.File("serial") +
                                                      "\ndefault_md=sha256\npolicy=any\n[any]\ncommonName=supplied\n");
  const bool past = validity == Validity::kExpired;
  // -batch signs without asking for confirmation. Both ends of the one-day validity are fixed, so
  // the result does not depend on when the test runs.
  OpenSSL({"ca", "-batch", "-notext", "-config", config, "-cert", ca_file(), "-keyfile", dir_.File("ca.key"),
           "-in", dir_.File("server.csr"), "-out", server_cert_file(), "-extfile", ext, "-startdate",
           past ? "20200101000000Z" : "20990101000000Z", "-enddate", past ? "20200102000000Z" : "20990102000000Z"});
}

}  // namespace krel::testing
