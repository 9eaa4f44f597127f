#pragma once

#include <string>

#include "support/temp_dir.h"

namespace krel::testing {

// A certificate authority made for one test, and a server certificate it
// signed for 127.0.0.1, ::1 and localhost. Made with the openssl command at
// run time, so no key material lives in the tree; the files go with the
// object. Clients trust the CA through SSL_CERT_FILE=ca_file(), never by
// turning verification off.
class TestCertificates {
 public:
  // The names a server certificate covers unless a test asks for others.
  static constexpr const char* kLoopbackNames = "IP:127.0.0.1,IP:::1,DNS:localhost";

  // When the server certificate is valid.
  enum class Validity { kNow, kExpired, kNotYetValid };

  // `name` tells CAs of one test apart in their subjects; `server_names` is
  // the server certificate's subjectAltName.
  explicit TestCertificates(const std::string& name = "krel test", const std::string& server_names = kLoopbackNames);
  // A server certificate that a client must refuse: one valid only in the
  // past or the future (signed by the CA), or with `self_signed` one signed
  // by its own key, which the CA never saw.
  TestCertificates(const std::string& name, Validity validity, bool self_signed = false);
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  std::string ca_file() const { return dir_.File("ca.pem"); }
  std::string server_cert_file() const { return dir_.File("server.pem"); }
  std::string server_key_file() const { return dir_.File("server.key"); }

 private:
  void makeCA(const std::string& name);
  std::string serverExtensions(const std::string& server_names);
  TempDir dir_;
};

}  // namespace krel::testing
