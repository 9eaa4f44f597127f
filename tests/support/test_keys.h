#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>

namespace krel::testing {

// Key pairs made by the tests themselves, so no key material is checked in.
using TestKey = std::shared_ptr<EVP_PKEY>;

// An RSA pair of `bits`, a different one at each call within a process.
// Generating one costs up to seconds and every test is a process of its own,
// so the pairs are kept in the build tree (KREL_TEST_KEY_DIR) and the n-th
// call of any test process for a size gets the same n-th pair.
TestKey GenerateRSAKey(unsigned bits);
// One 2048-bit RSA pair for tests that only need some key, never one that
// GenerateRSAKey gives.
const TestKey& SharedRSAKey();
TestKey GenerateECKey(const char* curve = "P-256");

// The PEM text of the public half of `key`. "SubjectPublicKeyInfo" gives the
// usual "PUBLIC KEY" block, "pkcs1" the bare "RSA PUBLIC KEY" form.
std::string PublicKeyPEM(const TestKey& key, const char* structure = "SubjectPublicKeyInfo");

// The PEM text of the private half of `key` (PKCS#8 "PRIVATE KEY").
std::string PrivateKeyPEM(const TestKey& key);

// The DER bytes of the public half of `key` as a SubjectPublicKeyInfo.
std::string PublicKeyDER(const TestKey& key);

// `der` wrapped as a PEM block with the given type label.
std::string WrapPEM(const std::string& label, const std::string& der);

}  // namespace krel::testing
