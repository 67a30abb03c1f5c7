/*
 * Ties OpenSSL objects to unique_ptr types that release them on every exit path, and turns OpenSSL
 * failures into exceptions.
 */
#pragma once

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "protocol/bytes.h"

namespace platform::codesign {

// The free function is part of the type, so handles are built from the pointer alone.
template <auto Free>
struct OpenSslFree {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslFree<CMS_ContentInfo_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSslFree<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpenSslFree<X509_STORE_CTX_free>>;

// Frees the certificates along with the stack, so the stack must own a reference to each of them.
struct X509StackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

// A failure inside OpenSSL, with the first reason from its error queue.
class CryptoError : public std::runtime_error {
 public:
  // Empties the calling thread's OpenSSL error queue, so build it before other OpenSSL calls
  // change the queue.
  explicit CryptoError(const std::string& what);
};

// A read-only memory BIO over bytes that outlive it.
BioPtr memoryBioOver(protocol::ByteView bytes);

}  // namespace platform::codesign
