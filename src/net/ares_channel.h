#pragma once

#include <ares.h>

#include <memory>
#include <type_traits>

#include "base/error.h"

namespace krel::net {

struct AresChannelCloser {
  void operator()(ares_channel channel) const { ::ares_destroy(channel); }
};
// A c-ares channel; destroying it ends every query on it (their callbacks
// run with ARES_EDESTRUCTION).
using AresChannel = std::unique_ptr<std::remove_pointer_t<ares_channel>, AresChannelCloser>;

// A channel with `options` (the fields `optmask` names), c-ares's library
// state set up once per process first. c-ares reads the system's resolver
// configuration (resolv.conf) for whatever `options` leaves out.
base::Result<AresChannel> NewAresChannel(ares_options& options, int optmask);

}  // namespace krel::net
