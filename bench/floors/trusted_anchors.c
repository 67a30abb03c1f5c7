/*
 * Fills an OpenSSL store from the .pem files of one fixed folder, all or nothing: the folder must
 * pass the ownership test, and each file taken from it must pass too and yield at least one
 * certificate. The folder is opened once and its files are reached through that descriptor, so the
 * folder tested is the folder read. A failure after that replaces the partly filled store with an
 * empty one.
 */
#define _GNU_SOURCE
#include "bench/floors/trusted_anchors.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kMaxAnchors = 64, kMaxAnchorFileSize = 1024 * 1024 };
static const char kAnchorsFolder[] = "/etc/code-signing/anchors";

/* Tests the open descriptor and not a path, so that the object tested is the one read afterwards. */
static int isRootsAlone(int fd, mode_t type) {
  struct stat status;
  return fstat(fd, &status) == 0 && (status.st_mode & S_IFMT) == type && status.st_uid == 0 &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/* The length must exceed 4, so a.pem passes and a bare .pem does not. */
static int endsWithPem(const char* name) {
  const size_t length = strlen(name);
  return length > 4 && strcmp(name + length - 4, ".pem") == 0;
}

static int compareNames(const void* left, const void* right) {
  return strcmp(*(char* const*)left, *(char* const*)right);
}

/* The whole file, read as the helper reads it, then taken apart. */
static int addCertificates(X509_STORE* store, int folder, const char* name) {
  static char pem[kMaxAnchorFileSize];
  /* O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO from blocking
     it before the type test can refuse it. */
  const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  int ok = fd >= 0 && isRootsAlone(fd, S_IFREG);
  size_t size = 0;
  ssize_t got = 0;
  while (ok && size < sizeof pem && (got = read(fd, pem + size, sizeof pem - size)) > 0) size += (size_t)got;
  if (fd >= 0) close(fd);
  /* The BIO reads straight from pem without a copy, so the buffer must stay unchanged until the
     parsing is over. */
  BIO* text = ok && got >= 0 ? BIO_new_mem_buf(pem, (int)size) : NULL;
  X509* certificate;
  int added = 0;
  while (text != NULL && (certificate = PEM_read_bio_X509(text, NULL, NULL, NULL)) != NULL) {
    added += X509_STORE_add_cert(store, certificate) == 1;
    /* The store holds its own reference to an added certificate, so this one is dropped either
       way. */
    X509_free(certificate);
  }
  ERR_clear_error(); /* the read that ends the loop leaves "no start line" */
  BIO_free(text);
  return added > 0 ? 0 : -1;
}

/* The anchor names, sorted as the helper sorts them; their count, or -1. */
static int anchorNames(int folder, char** names) {
  /* Opened anew because closedir closes the descriptor behind the listing, while the caller still
     needs folder to open the files. */
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = listing >= 0 ? fdopendir(listing) : NULL;
  if (entries == NULL) {
    if (listing >= 0) close(listing);
    return -1;
  }
  int count = 0;
  const struct dirent* entry;
  while ((entry = readdir(entries)) != NULL && count < kMaxAnchors) {
    if (endsWithPem(entry->d_name)) names[count++] = strdup(entry->d_name);
  }
  closedir(entries);
  qsort(names, (size_t)count, sizeof *names, compareNames);
  return count;
}

static int addFolder(X509_STORE* store, int folder) {
  char* names[kMaxAnchors];
  const int count = isRootsAlone(folder, S_IFDIR) ? anchorNames(folder, names) : -1;
  int ok = count >= 0;
  for (int index = 0; index < count; ++index) {
    /* After a failure no further file is read, but the loop goes on so that the remaining names
       are freed. */
    ok = ok && addCertificates(store, folder, names[index]) == 0;
    free(names[index]);
  }
  return ok ? 0 : -1;
}

X509_STORE* loadTrustedAnchors(void) {
  const int folder = open(kAnchorsFolder, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (folder < 0) return NULL;
  X509_STORE* store = X509_STORE_new();
  if (store != NULL && addFolder(store, folder) != 0) {
    /* Anchors that are not root's alone are not anchors. */
    X509_STORE_free(store);
    store = X509_STORE_new();
  }
  close(folder);
  return store;
}
