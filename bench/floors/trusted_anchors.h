/* The trusted code-signing roots, read from the system's fixed folder as the
 * helper reads them: again at every admission. */
#ifndef BENCH_FLOORS_TRUSTED_ANCHORS_H
#define BENCH_FLOORS_TRUSTED_ANCHORS_H

#include <openssl/x509.h>

/* The certificates of the ".pem" files in the folder; NULL when it cannot be
 * read. The caller frees the store. */
X509_STORE* loadTrustedAnchors(void);

#endif
