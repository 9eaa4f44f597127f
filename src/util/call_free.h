#pragma once

namespace krel::util {

// A deleter that calls the C library's own free function, for a unique_ptr
// over a handle of a C library: `std::unique_ptr<T, CallFree<T_free>>`.
template <auto Free>
struct CallFree {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

}  // namespace krel::util
