/*
 * Prepares the service before it accepts a connection: it reads its identity from its own
 * signature, hashes its executable, takes over the activation socket and only then logs the start.
 * The first failure ends the sequence, and the log line needs the identifier that the first step
 * read. The same identity later supplies the client identifier and team that are passed to
 * admission.
 */
#include "bench/floors/service_start.h"

#include <fcntl.h>
#include <limits.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

enum { kReadChunkSize = 256 * 1024 }; /* as the helper reads */
static const char kOwnExecutable[] = "/proc/self/exe";

static int fail(const char* what) {
  fprintf(stderr, "floor: %s\n", what);
  return -1;
}

static int readOwnIdentifiers(struct ServiceIdentity* identity) {
  struct SignatureBlock block;
  const int code = open(kOwnExecutable, O_RDONLY | O_CLOEXEC);
  const int read = code >= 0 && readSignatureBlock(code, &block) == 0;
  if (code >= 0) close(code);
  if (!read) return fail("cannot read its own code signature");
  memcpy(identity->identifier, block.directory.identifier, sizeof identity->identifier);
  memcpy(identity->teamIdentifier, block.directory.teamIdentifier, sizeof identity->teamIdentifier);
  freeSignatureBlock(&block);
  /* An empty identifier or team ends the start, because the client's expected identity is built
     from both. */
  if (identity->identifier[0] == '\0' || identity->teamIdentifier[0] == '\0') {
    return fail("its code signature has no identifier or team");
  }
  /* An identifier such as org.example.app.helper gives the client identifier org.example.app; one
     without a dot gives an empty string. */
  memcpy(identity->clientIdentifier, identity->identifier, sizeof identity->clientIdentifier);
  char* lastDot = strrchr(identity->clientIdentifier, '.');
  *(lastDot != NULL ? lastDot : identity->clientIdentifier) = '\0';
  return 0;
}

static void logStart(const struct ServiceIdentity* identity) {
  sd_journal_send("MESSAGE=Floor service started", "PRIORITY=%d", LOG_INFO, "SYSLOG_IDENTIFIER=%s",
                  identity->identifier, "CATEGORY=PrivilegedHelper", NULL);
}

static int hashFile(const char* path, unsigned char* digest) {
  /* Static to keep 256 KiB off the stack, which also means that two calls must not run at once. */
  static unsigned char chunk[kReadChunkSize];
  unsigned int size = 0;
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  int ok = file >= 0 && context != NULL && EVP_DigestInit_ex(context, EVP_sha256(), NULL) == 1;
  ssize_t got;
  /* A read of 0 is the end of the file and leaves ok as it was. A read of -1 enters the body and
     clears ok before the negative count can reach the digest as a huge size. */
  while (ok && (got = read(file, chunk, sizeof chunk)) != 0) {
    ok = got > 0 && EVP_DigestUpdate(context, chunk, (size_t)got) == 1;
  }
  ok = ok && EVP_DigestFinal_ex(context, digest, &size) == 1 && size == kContentDigestSize;
  /* Reached on failure as well; EVP_MD_CTX_free accepts NULL. */
  EVP_MD_CTX_free(context);
  if (file >= 0) close(file);
  return ok ? 0 : -1;
}

/* The path is located as a step of its own, as the helper does, but the
 * digest covers the running file itself. */
static int hashOwnExecutable(struct ServiceIdentity* identity) {
  char path[PATH_MAX];
  if (readlink(kOwnExecutable, path, sizeof path - 1) <= 0) return fail("cannot locate its executable");
  return hashFile(kOwnExecutable, identity->executableDigest) == 0 ? 0 : fail("cannot hash its executable");
}

int startService(struct ServiceIdentity* identity) {
  if (readOwnIdentifiers(identity) != 0 || hashOwnExecutable(identity) != 0) return -1;
  /* The argument 1 removes the activation variables from the environment, so that later child
     processes do not take the socket for theirs. Exactly one socket is required because only the
     first descriptor is returned. */
  if (sd_listen_fds(1) != 1) return fail("was not given one listening socket");
  logStart(identity);
  return SD_LISTEN_FDS_START;
}
