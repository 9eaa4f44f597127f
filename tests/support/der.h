#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace krel::testing {

// One DER element with a single-byte tag, its length in the shortest form.
std::string DerElement(unsigned char tag, std::string_view content);

// The INTEGER content of a positive number of `bits` bits (16 or more) whose
// last byte is `last`: odd or even as the case needs. Nothing makes it a
// product of primes; RSA's public operation does not care.
std::string PositiveInteger(std::size_t bits, unsigned char last);

// An RSA SubjectPublicKeyInfo (rsaEncryption, NULL parameters) holding the
// INTEGER contents `modulus` and `exponent`.
std::string RSASubjectPublicKeyInfo(std::string_view modulus, std::string_view exponent);

}  // namespace krel::testing
