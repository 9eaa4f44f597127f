#pragma once

#include <resolv.h>

namespace krel::net {

// A private resolver state (resolv.conf read afresh), so that nothing here
// touches the process's own.
class ResolverState {
 public:
  ResolverState() { ok_ = ::res_ninit(&state_) == 0; }
  ~ResolverState() { ::res_nclose(&state_); }
  ResolverState(const ResolverState&) = delete;
  ResolverState& operator=(const ResolverState&) = delete;

  bool Ok() const { return ok_; }
  res_state Raw() { return &state_; }

 private:
  struct __res_state state_ {};
  bool ok_ = false;
};

}  // namespace krel::net
