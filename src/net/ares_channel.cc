/*
 * Sets up c-ares once per process and creates channels that the caller then owns.
 */
#include "net/ares_channel.h"

#include <mutex>

namespace krel::net {

base::Result<AresChannel> NewAresChannel(ares_options& options, int optmask) {
  static std::once_flag once;
  static int library = ARES_SUCCESS;
  std::call_once(once, [] { library = ::ares_library_init(ARES_LIB_INIT_ALL); });
  // The first call's status stays in library, so a failed set-up is reported to every later caller
  // and not tried again.
  if (library != ARES_SUCCESS) {
    return base::Fail(base::Errorf("cannot set up a resolver: {}", ::ares_strerror(library)));
  }
  ares_channel channel = nullptr;
  if (int status = ::ares_init_options(&channel, &options, optmask); status != ARES_SUCCESS) {
    return base::Fail(base::Errorf("cannot set up a resolver: {}", ::ares_strerror(status)));
  }
  return AresChannel(channel);
}

}  // namespace krel::net
