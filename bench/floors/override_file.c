/*
 * Stores one override by completing a temporary file beside the final name and then renaming it,
 * so that a reader opening the final name finds the old content or the new, not a partial file.
 */
#include "bench/floors/override_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kPathSize = 4096, kNameSize = 64 };

static int fail(const char* what, const char* path) {
  fprintf(stderr, "floor: %s %s: %s\n", what, path, strerror(errno));
  return -1;
}

int writeOverride(const char* root, unsigned vendor, unsigned product, const void* bytes, size_t size) {
  char directory[kPathSize], temporary[kNameSize], file[kNameSize];
  /* Vendor 16 and product 255 give DisplayVendorID-10/DisplayProductID-ff. */
  snprintf(directory, sizeof directory, "%s/DisplayVendorID-%x", root, vendor);
  snprintf(file, sizeof file, "DisplayProductID-%x", product);
  snprintf(temporary, sizeof temporary, ".DisplayProductID-%x.tmp", product);
  if (mkdir(directory, 0755) != 0 && errno != EEXIST) return fail("mkdir", directory);
  const int directoryDescriptor = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryDescriptor < 0) return fail("open", directory);
  /* O_EXCL refuses an existing file or link of that name, and mode 0600 keeps other users out
     until owner and mode are set. */
  const int descriptor = openat(directoryDescriptor, temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0) return fail("open", temporary);
  if (write(descriptor, bytes, size) != (ssize_t)size) return fail("write", temporary);
  if (fchown(descriptor, 0, 0) != 0) return fail("fchown", temporary);
  if (fchmod(descriptor, 0644) != 0) return fail("fchmod", temporary);
  /* Flushed before the rename, so that after a crash the final name does not lead to content that
     never reached the disk. */
  if (fsync(descriptor) != 0) return fail("fsync", temporary);
  close(descriptor);
  if (renameat(directoryDescriptor, temporary, directoryDescriptor, file) != 0) return fail("rename", file);
  /* The rename changes the directory, so it is sure to outlast a crash only once the directory is
     flushed too. */
  if (fsync(directoryDescriptor) != 0) return fail("fsync", directory);
  close(directoryDescriptor);
  return 0;
}
