#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>

namespace krel::testing {

// Key pairs made fresh for each test run, so no key material is checked in.
using TestKey = std::shared_ptr<EVP_PKEY>;

TestKey GenerateRSAKey(unsigned bits);
// One 2048-bit RSA pair for the whole test process, made on first use: RSA
// key generation is slow, and tests that only need some key can share it.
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
