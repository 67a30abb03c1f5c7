/* What the helper does between exec and its first accept, and nothing more:
 * it reads its own code signature for its identifiers, takes the SHA-256 of
 * its whole executable file, takes the listening socket from socket
 * activation and logs its start line to the journal. */
#ifndef BENCH_FLOORS_SERVICE_START_H
#define BENCH_FLOORS_SERVICE_START_H

#include "bench/floors/code_signature.h"

struct ServiceIdentity {
  char identifier[kSignatureTextSize];
  char teamIdentifier[kSignatureTextSize];
  char clientIdentifier[kSignatureTextSize]; /* the identifier without its last component */
  unsigned char executableDigest[kContentDigestSize];
};

/* The listening socket, or -1 after saying why on standard error. */
int startService(struct ServiceIdentity* identity);

#endif
