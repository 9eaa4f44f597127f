#pragma once

#include "base/error.h"

namespace krel::transport {

// The four outcomes an answer of 300 or more can have. Made once for the
// whole process; callers compare with Error::Is.
const base::Error& ErrNoAuthorization();      // "integration: no authorization" (401)
const base::Error& ErrInvalidRequest();       // "integration: invalid request" (other 4xx)
const base::Error& ErrServerUnavailable();    // "integration: server is temporarily unavailable" (5xx)
const base::Error& ErrUnknownResponse();      // "integration: unknown response" (3xx, 600 and up)

}  // namespace krel::transport
