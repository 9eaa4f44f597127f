#pragma once

#include <string>

namespace krel::provider {

// libldap's TLS layer (GnuTLS) says why a handshake failed only in its debug
// output ("TLS: peer cert untrusted or revoked", "TLS: hostname ... does not
// match ..."); the handle's diagnostic reads "(unknown error code)". While an
// object of this class lives, that output is collected for the calling
// thread, so that the reason can go into the error. Only TLS lines are kept,
// up to a bound; nothing of it is printed.
class TLSDiagnosticCapture {
 public:
  TLSDiagnosticCapture();
  ~TLSDiagnosticCapture();
  TLSDiagnosticCapture(const TLSDiagnosticCapture&) = delete;
  TLSDiagnosticCapture& operator=(const TLSDiagnosticCapture&) = delete;

  // The first specific reason the TLS layer gave; empty when it gave none.
  std::string Reason() const;

 private:
  std::string lines_;
};

}  // namespace krel::provider
