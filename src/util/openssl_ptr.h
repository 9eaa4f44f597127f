#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "util/call_free.h"

namespace krel::util {

// Owning pointers for the OpenSSL objects the tool makes per operation.
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CallFree<EVP_CIPHER_CTX_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, CallFree<EVP_PKEY_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, CallFree<BIO_free>>;
using X509Ptr = std::unique_ptr<X509, CallFree<X509_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, CallFree<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, CallFree<X509_STORE_CTX_free>>;

}  // namespace krel::util
