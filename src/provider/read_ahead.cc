#include "provider/read_ahead.h"

#include <lber.h>

#include <algorithm>

namespace krel::provider {

int ReadAheadBytes(int page_size) {
  constexpr int kMin = 16 * 1024;
  constexpr int kMax = 1024 * 1024;
  return std::clamp(page_size, kMin / 1024, kMax / 1024) * 1024;
}

bool UseReadAhead(LDAP* ld, int page_size) {
  if (ldap_tls_inplace(ld) != 0) return false;
  ber_len_t ssf = 0;
  if (ldap_get_option(ld, LDAP_OPT_X_SASL_SSF, &ssf) == LDAP_OPT_SUCCESS && ssf > 0) return false;
  Sockbuf* sb = nullptr;
  if (ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) != LDAP_OPT_SUCCESS || sb == nullptr) return false;
  // libldap's own flag, beside the socket's O_NONBLOCK: with it, a read that
  // finds nothing more is "not yet" to libldap, not an error.
  if (ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_NONBLOCK, reinterpret_cast<void*>(1)) != 1) return false;
  // liblber takes the size of its buffer from the int the argument points to.
  int bytes = ReadAheadBytes(page_size);
  return ber_sockbuf_add_io(sb, &ber_sockbuf_io_readahead, LBER_SBIOD_LEVEL_PROVIDER, &bytes) == 0;
}

}  // namespace krel::provider
