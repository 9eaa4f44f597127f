#pragma once

#include "base/context.h"

namespace krel::provider {

// Shuts the reading side of a socket down when a context ends, on the thread
// that ends it. A poll(2) for the socket, or a blocking read from it, then
// returns on the socket owner's thread, which finds the context ended and
// stops there: the cancelling thread touches nothing but the socket, so the
// owner needs no lock against it. The writing side stays open, so the owner
// can still tell the server the session is over. The descriptor must stay
// open while this object lives; once it is gone the callback neither runs
// nor is running. A null context never ends.
class ShutdownOnDone {
 public:
  ShutdownOnDone(base::ContextPtr ctx, int fd);
  ~ShutdownOnDone();
  ShutdownOnDone(const ShutdownOnDone&) = delete;
  ShutdownOnDone& operator=(const ShutdownOnDone&) = delete;

 private:
  base::ContextPtr ctx_;
  base::Context::CallbackId callback_ = 0;
};

}  // namespace krel::provider
