#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "kerberos/kdc_transport.h"
#include "kerberos/krb5_handle.h"
#include "util/unique_fd.h"

namespace krel::kerberos {

// For the whole process, and for the GSSAPI library's own contexts too:
// settings of ours read before the user's krb5.conf (KRB5_CONFIG is set to
// name both). The library's DNS look-ups of KDCs and realms are off (they
// block, and nothing can interrupt them), and host names are taken as
// written, neither canonicalised nor looked up by address, as the bind's
// service name is. To be called before any thread starts.
void PutOwnSettingsFirst();

// The lines an exchange's own settings hold: the library's own DNS look-ups
// off (of KDCs and of realms: they block and nothing can interrupt them),
// and, when `realm` is not empty, `kdcs` as the realm's KDCs. A realm or a
// host that is not plainly a name (a hostile DNS reply may carry any bytes)
// is an error, never written.
base::Result<std::string> PrivateProfileText(const std::string& realm, const std::vector<KDC>& kdcs);

// A context that reads the settings `text` before the user's krb5.conf
// (KRB5_CONFIG, else /etc/krb5.conf): their values win where both set one.
// The text lives in memory of this process only, for as long as the
// context does.
class PrivateProfileContext {
 public:
  static base::Result<PrivateProfileContext> New(const std::string& text);

  krb5_context Get() const { return context_.get(); }

 private:
  util::UniqueFd file_;  // freed after the context, which reads it by name
  ContextPtr context_;
};

}  // namespace krel::kerberos
