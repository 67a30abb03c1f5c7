#include "bench/floors/trusted_anchors.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kAnchorsFolder[] = "/etc/code-signing/anchors";

static int endsWithPem(const char* name) {
  const size_t length = strlen(name);
  return length > 4 && strcmp(name + length - 4, ".pem") == 0;
}

static void addCertificates(X509_STORE* store, int folder, const char* name) {
  struct stat status;
  const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
  FILE* file = fd >= 0 ? fdopen(fd, "r") : NULL;
  if (file != NULL && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    X509* certificate;
    while ((certificate = PEM_read_X509(file, NULL, NULL, NULL)) != NULL) {
      X509_STORE_add_cert(store, certificate);
      X509_free(certificate);
    }
    ERR_clear_error(); /* the read that ends the loop leaves "no start line" */
  }
  if (file != NULL) {
    fclose(file);
  } else if (fd >= 0) {
    close(fd);
  }
}

X509_STORE* loadTrustedAnchors(void) {
  DIR* folder = opendir(kAnchorsFolder);
  X509_STORE* store = folder != NULL ? X509_STORE_new() : NULL;
  if (store != NULL) {
    const struct dirent* entry;
    while ((entry = readdir(folder)) != NULL) {
      if (endsWithPem(entry->d_name)) addCertificates(store, dirfd(folder), entry->d_name);
    }
  }
  if (folder != NULL) closedir(folder);
  return store;
}
