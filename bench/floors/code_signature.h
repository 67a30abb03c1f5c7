/* The code signature appended to an executable, read and checked with
 * OpenSSL and nothing else: the layout and the checks of the helper's own
 * (platform/codesign, docs/CODE_SIGNING.md), in the fewest steps. */
#ifndef BENCH_FLOORS_CODE_SIGNATURE_H
#define BENCH_FLOORS_CODE_SIGNATURE_H

#include <openssl/x509.h>
#include <stdint.h>

enum { kContentDigestSize = 32, kSignatureTextSize = 256 };

struct CodeDirectory {
  char identifier[kSignatureTextSize];
  char teamIdentifier[kSignatureTextSize]; /* "" when the signature has none */
  uint64_t contentLength;
  unsigned char contentDigest[kContentDigestSize];
};

struct SignatureBlock {
  struct CodeDirectory directory;
  unsigned char* directoryBytes; /* exactly what the CMS signature covers */
  uint32_t directorySize;
  unsigned char* signature; /* DER CMS SignedData, detached */
  uint32_t signatureSize;
};

/* Reads and decodes the block at the end of the open file: 0, or -1 when the
 * file is unsigned, damaged or unreadable. freeSignatureBlock releases it. */
int readSignatureBlock(int fd, struct SignatureBlock* block);
void freeSignatureBlock(struct SignatureBlock* block);

/* 0 when the code in the open file satisfies the helper's client
 * requirement: the CMS signature over the code directory verifies, the
 * signer chains to one of `anchors` and is meant for code signing, the
 * signer's subject OU is `team`, the identifier is `identifier`, and the
 * content (at most 256 MiB) matches the signed digest. -1 otherwise. */
int verifyCode(int fd, const char* identifier, const char* team, X509_STORE* anchors);

#endif
