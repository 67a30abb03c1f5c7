/* The trusted code-signing roots, read from the system's fixed folder as the
 * helper reads them: again at every admission, and only when the folder and
 * every anchor file in it are root's alone (owned by root, writable by no
 * one else, no symbolic links). */
#ifndef BENCH_FLOORS_TRUSTED_ANCHORS_H
#define BENCH_FLOORS_TRUSTED_ANCHORS_H

#include <openssl/x509.h>

/* The certificates of the ".pem" files in the folder, an empty store when
 * they are not root's alone, or NULL when they cannot be read. The caller
 * frees the store. */
X509_STORE* loadTrustedAnchors(void);

#endif
