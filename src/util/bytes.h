#pragma once

#include <string>
#include <string_view>

namespace krel::util {

// The unsigned byte pointer that C crypto interfaces take, over text bytes.
inline const unsigned char* UnsignedBytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The same over a buffer that the C interface writes into.
inline unsigned char* UnsignedBytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace krel::util
