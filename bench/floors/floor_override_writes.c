/* floor-override-writes: the system calls that storing one override file
 * needs, and nothing else, for COUNT files of SIZE bytes under ROOT (which
 * must exist): for each file, create its vendor directory, write a temporary
 * file, flush it, set owner 0, group 0 and mode 0644, rename it over the
 * file, and flush the directory. The files are named as the helper names
 * override files, for the same displays the benchmark asks the helper for.
 * Prints the nanoseconds that the COUNT files took.
 *
 *   floor-override-writes ROOT COUNT SIZE
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kPathSize = 4096, kNameSize = 64 };

static int fail(const char* what, const char* path) {
  fprintf(stderr, "floor-override-writes: %s %s: %s\n", what, path, strerror(errno));
  return 1;
}

static long long nowNanoseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static int writeOverride(const char* root, unsigned vendor, unsigned product, const char* bytes, size_t size) {
  char directory[kPathSize], temporary[kNameSize], file[kNameSize];
  snprintf(directory, sizeof directory, "%s/DisplayVendorID-%x", root, vendor);
  snprintf(file, sizeof file, "DisplayProductID-%x", product);
  snprintf(temporary, sizeof temporary, ".DisplayProductID-%x.tmp", product);
  if (mkdir(directory, 0755) != 0 && errno != EEXIST) return fail("mkdir", directory);
  const int directoryDescriptor = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryDescriptor < 0) return fail("open", directory);
  const int descriptor = openat(directoryDescriptor, temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0) return fail("open", temporary);
  if (write(descriptor, bytes, size) != (ssize_t)size) return fail("write", temporary);
  if (fchown(descriptor, 0, 0) != 0) return fail("fchown", temporary);
  if (fchmod(descriptor, 0644) != 0) return fail("fchmod", temporary);
  if (fsync(descriptor) != 0) return fail("fsync", temporary);
  close(descriptor);
  if (renameat(directoryDescriptor, temporary, directoryDescriptor, file) != 0) return fail("rename", file);
  if (fsync(directoryDescriptor) != 0) return fail("fsync", directory);
  close(directoryDescriptor);
  return 0;
}

int main(int argc, char** argv) {
  const long count = argc == 4 ? strtol(argv[2], NULL, 10) : -1;
  const long size = argc == 4 ? strtol(argv[3], NULL, 10) : -1;
  if (count < 0 || size < 0) {
    fprintf(stderr, "usage: floor-override-writes ROOT COUNT SIZE\n");
    return 2;
  }
  char* bytes = malloc((size_t)size + 1);
  if (bytes == NULL) return fail("malloc", "");
  memset(bytes, 'x', (size_t)size);
  const long long start = nowNanoseconds();
  for (long index = 0; index < count; ++index) {
    if (writeOverride(argv[1], (unsigned)index % 16, (unsigned)index, bytes, (size_t)size) != 0) return 1;
  }
  printf("%lld\n", nowNanoseconds() - start);
  free(bytes);
  return 0;
}
