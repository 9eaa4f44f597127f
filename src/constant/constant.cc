/*
 * Holds the shared error values as function-local statics, each built on first call, so callers
 * get the same object.
 */
#include "constant/constant.h"

namespace krel::constant {

const base::Error& ErrFileSizeExceeded() {
  static const base::Error err = base::Error::New("file size exceeded");
  return err;
}

const base::Error& ErrMaximumMetadataSizeExceeded() {
  static const base::Error err = base::Error::New("maximum metadata size exceeded");
  return err;
}

}  // namespace krel::constant
