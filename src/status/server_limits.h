#pragma once

#include <chrono>
#include <cstddef>

#include "base/context.h"

namespace krel::status {

// How long a status connection may stay silent before its one request byte:
// a client that connects and sends nothing must not hold a slot for long.
// `status` sends its byte right after connecting. When every slot is taken,
// a silent client is dropped sooner, for a newer one (see UnixServer).
inline constexpr std::chrono::seconds kStatusRequestReadTimeout{2};

// How long a client just accepted keeps its slot, silent, against newer
// clients when all slots are taken (see SlotPolicy): time for its request
// byte, sent right after the connect, to arrive on a busy machine. Short, so
// that a crowd of silent clients cannot keep a newer one waiting long.
inline constexpr std::chrono::milliseconds kStatusSilentGrace{20};

// How long the reply may take to leave. It is a few KiB, which a reading
// client takes at once; one that asks and never reads is dropped at this.
inline constexpr std::chrono::seconds kStatusReplyWriteTimeout{5};

// After the reply the server closes its sending side and waits this long for
// the client to close too, reading what it still sends: closing a Unix
// socket with unread bytes in it resets the client's end, which would then
// miss the clean end of the reply. A client that has its reply closes at
// once; one that keeps the connection open is not waited for longer.
inline constexpr std::chrono::seconds kStatusCloseWaitTimeout{1};

// What is read and dropped of a client's bytes beyond its request byte:
// enough for a confused client's extra bytes, too little to keep the server
// busy reading a stream.
inline constexpr std::size_t kStatusDropLimit = 4 * 1024;

// Connections served at once. When they are all taken, a newer client takes
// the slot of the one that has been silent longest (past its grace); while
// no slot can be had the listener is not polled, so new clients wait in its
// backlog and are served as slots free up (within the limits above).
inline constexpr std::size_t kMaxStatusConnections = 32;

// Pause before accepting again after accept ran out of descriptors or memory
// (EMFILE, ENFILE, ENOBUFS, ENOMEM): the pending connection stays readable,
// so retrying at once would spin until something else frees a descriptor.
inline constexpr std::chrono::milliseconds kStatusAcceptErrorPause{200};

// The limits of one status server; tests shorten them.
struct StatusServerLimits {
  base::Clock::duration request_read = kStatusRequestReadTimeout;
  base::Clock::duration silent_grace = kStatusSilentGrace;
  base::Clock::duration reply_write = kStatusReplyWriteTimeout;
  base::Clock::duration close_wait = kStatusCloseWaitTimeout;
  std::size_t drop_limit = kStatusDropLimit;
  std::size_t max_connections = kMaxStatusConnections;
  base::Clock::duration accept_error_pause = kStatusAcceptErrorPause;
};

}  // namespace krel::status
