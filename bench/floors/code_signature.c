/*
 * A signed file is laid out as content, code directory, CMS signature and a fixed-size trailer,
 * and is read from the end backwards. readSignatureBlock takes the sizes from the trailer, loads
 * the two middle parts and decodes the directory. verifyCode then follows the chain of proof: the
 * anchors vouch for the signer, the signature covers the directory, and the directory's digest
 * covers the content.
 */
#include "bench/floors/code_signature.h"

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
  /* The trailer holds the content length in bytes 0 to 7, the directory size in 8 to 11, the
     signature size in 12 to 15 and the magic in 16 to 31. */
  kTrailerSize = 32,
  kTrailerMagicOffset = 16,
  kMaxDirectorySize = 64 * 1024,
  kMaxSignatureSize = 1024 * 1024,
  kReadChunkSize = 256 * 1024, /* as the helper reads */
  kCodeDirectoryVersion = 1,
  kTeamIdentifierPresent = 1,
};
/* Bounds how much verifyCode hashes for one file. */
static const uint64_t kMaxCoveredContentLength = 256 * 1024 * 1024;
static const char kTrailerMagic[] = "~code signature~";
static const char kDirectoryMagic[] = "CDIR";

/* Starts at the last, most significant byte: 2C 01 00 00 gives 0x012C, which is 300. */
static uint64_t readLittleEndian(const unsigned char* bytes, int size) {
  uint64_t value = 0;
  for (int index = size - 1; index >= 0; --index) value = value << 8 | bytes[index];
  return value;
}

/* An end of file before `size` bytes is a failure, so a file that shrinks after its size was taken
   is refused. pread leaves the descriptor's own position alone. */
static int readExactlyAt(int fd, unsigned char* buffer, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t got = pread(fd, buffer, size, (off_t)offset);
    if (got <= 0) return -1;
    buffer += got;
    size -= (size_t)got;
    offset += (uint64_t)got;
  }
  return 0;
}

/* A length-prefixed text of the code directory, at *cursor. */
static int takeText(const unsigned char* bytes, size_t size, size_t* cursor, char* text) {
  /* Needs *cursor <= size, or the unsigned subtraction would wrap. Each step below keeps that
     true. */
  if (size - *cursor < 4) return -1;
  const uint64_t length = readLittleEndian(bytes + *cursor, 4);
  *cursor += 4;
  /* The strict bound leaves room for the closing NUL. */
  if (length >= kSignatureTextSize || size - *cursor < length) return -1;
  memcpy(text, bytes + *cursor, length);
  text[length] = '\0';
  *cursor += length;
  /* A text with a NUL inside is refused, because a later strcmp would see only the part before it. */
  return strlen(text) == length ? 0 : -1;
}

static int decodeCodeDirectory(const unsigned char* bytes, size_t size, struct CodeDirectory* directory) {
  enum { kFixedSize = 4 + 4 + 8 + kContentDigestSize + 4 };
  if (size < kFixedSize || memcmp(bytes, kDirectoryMagic, 4) != 0 ||
      readLittleEndian(bytes + 4, 4) != kCodeDirectoryVersion) {
    return -1;
  }
  directory->contentLength = readLittleEndian(bytes + 8, 8);
  memcpy(directory->contentDigest, bytes + 16, kContentDigestSize);
  const uint64_t flags = readLittleEndian(bytes + 16 + kContentDigestSize, 4);
  /* With SHA-256's 32 digest bytes the fixed part is 4 + 4 + 8 + 32 + 4 = 52 bytes, so the flags
     sit at 48 and the identifier's length at 52. */
  size_t cursor = kFixedSize;
  /* Unknown flags and bytes left over after the second text are refused, so everything in the
     directory has been interpreted. */
  if ((flags & ~(uint64_t)kTeamIdentifierPresent) != 0 ||
      takeText(bytes, size, &cursor, directory->identifier) != 0 ||
      takeText(bytes, size, &cursor, directory->teamIdentifier) != 0 || cursor != size) {
    return -1;
  }
  /* A team identifier is refused when the flag does not announce it. */
  return (flags & kTeamIdentifierPresent) != 0 || directory->teamIdentifier[0] == '\0' ? 0 : -1;
}

static int readBlockParts(int fd, const unsigned char* trailer, uint64_t fileSize, struct SignatureBlock* block) {
  const uint64_t contentLength = readLittleEndian(trailer, 8);
  block->directorySize = (uint32_t)readLittleEndian(trailer + 8, 4);
  block->signatureSize = (uint32_t)readLittleEndian(trailer + 12, 4);
  /* The parts must fill the file exactly: 1000 bytes of content, a directory of 200 and a
     signature of 3000 need a file of 4232. The size limits also bound the allocations below. */
  if (block->directorySize == 0 || block->directorySize > kMaxDirectorySize || block->signatureSize == 0 ||
      block->signatureSize > kMaxSignatureSize ||
      fileSize != contentLength + block->directorySize + block->signatureSize + kTrailerSize) {
    return -1;
  }
  block->directoryBytes = malloc(block->directorySize);
  block->signature = malloc(block->signatureSize);
  /* On a failure from here on the buffers stay in the block, and readSignatureBlock frees them. */
  if (block->directoryBytes == NULL || block->signature == NULL ||
      readExactlyAt(fd, block->directoryBytes, block->directorySize, contentLength) != 0 ||
      readExactlyAt(fd, block->signature, block->signatureSize, contentLength + block->directorySize) != 0 ||
      decodeCodeDirectory(block->directoryBytes, block->directorySize, &block->directory) != 0) {
    return -1;
  }
  /* The signature does not cover the trailer, so its content length counts only if the directory
     states the same one. */
  return block->directory.contentLength == contentLength ? 0 : -1;
}

int readSignatureBlock(int fd, struct SignatureBlock* block) {
  /* Null pointers from the start let the failure path free the block however far the reading got. */
  memset(block, 0, sizeof *block);
  struct stat status;
  unsigned char trailer[kTrailerSize];
  /* The size test must precede the read, whose offset would otherwise wrap for a file shorter than
     the trailer. */
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < kTrailerSize ||
      readExactlyAt(fd, trailer, kTrailerSize, (uint64_t)status.st_size - kTrailerSize) != 0 ||
      memcmp(trailer + kTrailerMagicOffset, kTrailerMagic, kTrailerSize - kTrailerMagicOffset) != 0 ||
      readBlockParts(fd, trailer, (uint64_t)status.st_size, block) != 0) {
    freeSignatureBlock(block);
    return -1;
  }
  return 0;
}

void freeSignatureBlock(struct SignatureBlock* block) {
  free(block->directoryBytes);
  free(block->signature);
  block->directoryBytes = NULL;
  block->signature = NULL;
}

static int contentMatches(int fd, const struct CodeDirectory* directory) {
  /* Static, so two threads must not verify at the same time. */
  static unsigned char chunk[kReadChunkSize];
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  int ok = context != NULL && EVP_DigestInit_ex(context, EVP_sha256(), NULL) == 1;
  for (uint64_t offset = 0; ok && offset < directory->contentLength;) {
    const uint64_t left = directory->contentLength - offset;
    /* The last read is cut to what the directory covers, which keeps the directory, signature and
       trailer out of the digest. 600 KiB takes reads of 256, 256 and 88 KiB when none comes up
       short. */
    const ssize_t got = pread(fd, chunk, left < sizeof chunk ? (size_t)left : sizeof chunk, (off_t)offset);
    ok = got > 0 && EVP_DigestUpdate(context, chunk, (size_t)got) == 1;
    offset += got > 0 ? (uint64_t)got : 0;
  }
  ok = ok && EVP_DigestFinal_ex(context, digest, &digestSize) == 1 && digestSize == kContentDigestSize &&
       memcmp(digest, directory->contentDigest, kContentDigestSize) == 0;
  EVP_MD_CTX_free(context);
  return ok ? 0 : -1;
}

/* Strictly by RFC 5280: every CA, the anchor included, must say so in
 * critical basic constraints. */
static int chainsToAnchor(X509* leaf, STACK_OF(X509) * included, X509_STORE* anchors) {
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  int ok = context != NULL && X509_STORE_CTX_init(context, anchors, leaf, included) == 1;
  if (ok) X509_STORE_CTX_set_flags(context, X509_V_FLAG_X509_STRICT);
  ok = ok && X509_verify_cert(context) == 1;
  X509_STORE_CTX_free(context);
  return ok;
}

static int meantForCodeSigning(X509* leaf) {
  /* The presence test is needed because OpenSSL reports every usage bit as set when the extension
     is absent. */
  return (X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) != 0 &&
         (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) != 0 &&
         (X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) != 0;
}

static int organizationalUnitIs(X509* leaf, const char* team) {
  X509_NAME* subject = X509_get_subject_name(leaf);
  /* Only the first organizational unit in the subject is compared. */
  const int index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
  if (index < 0) return 0;
  unsigned char* unit = NULL;
  const int length = ASN1_STRING_to_UTF8(&unit, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  const int same = length >= 0 && (size_t)length == strlen(team) && memcmp(unit, team, (size_t)length) == 0;
  OPENSSL_free(unit);
  return same;
}

static CMS_ContentInfo* decodeSignedData(const struct SignatureBlock* block) {
  const unsigned char* cursor = block->signature;
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(NULL, &cursor, block->signatureSize);
  /* The cursor must have reached the end, so nothing may trail the structure. Detached means that
     the signed bytes have to come from the caller, and the single signer leaves no doubt whose
     certificate is judged. */
  if (cms != NULL && cursor == block->signature + block->signatureSize &&
      OBJ_obj2nid(CMS_get0_type(cms)) == NID_pkcs7_signed && CMS_is_detached(cms) == 1 &&
      sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms)) == 1) {
    return cms;
  }
  CMS_ContentInfo_free(cms);
  return NULL;
}

/* The signature verifies over the code directory and its one signer is
 * trusted, meant for code signing and of `team`. */
static int signerIsTrusted(const struct SignatureBlock* block, const char* team, X509_STORE* anchors) {
  CMS_ContentInfo* cms = decodeSignedData(block);
  BIO* content = BIO_new_mem_buf(block->directoryBytes, (int)block->directorySize);
  /* CMS_verify checks only the signature here; chainsToAnchor judges the certificate under its
     stricter rules. The signers can be asked for only once this call has succeeded. */
  int ok = cms != NULL && content != NULL &&
           CMS_verify(cms, NULL, NULL, content, NULL, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
  if (ok) {
    STACK_OF(X509)* signers = CMS_get0_signers(cms);
    STACK_OF(X509)* included = CMS_get1_certs(cms);
    X509* leaf = sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : NULL;
    ok = leaf != NULL && chainsToAnchor(leaf, included, anchors) && meantForCodeSigning(leaf) &&
         organizationalUnitIs(leaf, team);
    /* The included certificates are references of our own and are released with their stack; the
       signers belong to the CMS structure, so only their stack is freed. */
    sk_X509_pop_free(included, X509_free);
    sk_X509_free(signers);
  }
  BIO_free(content);
  CMS_ContentInfo_free(cms);
  return ok;
}

/* The content, whose length the file's maker chose, is read last, and only
 * for code whose signature and signer have passed. */
int verifyCode(int fd, const char* identifier, const char* team, X509_STORE* anchors) {
  struct SignatureBlock block;
  if (readSignatureBlock(fd, &block) != 0) return -1;
  /* The identifier and the length are read from the directory, so they mean something only after
     signerIsTrusted has passed. */
  const int ok = signerIsTrusted(&block, team, anchors) && strcmp(block.directory.identifier, identifier) == 0 &&
                 block.directory.contentLength <= kMaxCoveredContentLength && contentMatches(fd, &block.directory) == 0;
  freeSignatureBlock(&block);
  return ok ? 0 : -1;
}
