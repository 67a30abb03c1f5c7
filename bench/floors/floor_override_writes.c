/* floor-override-writes: the system calls that storing one override file
 * needs, and nothing else (override_file.h), for COUNT files of SIZE bytes
 * under ROOT (which must exist), for the same displays the benchmark asks the
 * helper for. Prints the nanoseconds that the COUNT files took.
 *
 *   floor-override-writes ROOT COUNT SIZE
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "bench/floors/override_file.h"

static long long nowNanoseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

int main(int argc, char** argv) {
  const long count = argc == 4 ? strtol(argv[2], NULL, 10) : -1;
  const long size = argc == 4 ? strtol(argv[3], NULL, 10) : -1;
  if (count < 0 || size < 0) {
    fprintf(stderr, "usage: floor-override-writes ROOT COUNT SIZE\n");
    return 2;
  }
  char* bytes = malloc((size_t)size + 1);
  if (bytes == NULL) {
    fprintf(stderr, "floor-override-writes: out of memory\n");
    return 1;
  }
  memset(bytes, 'x', (size_t)size);
  const long long start = nowNanoseconds();
  for (long index = 0; index < count; ++index) {
    if (writeOverride(argv[1], (unsigned)index % 16, (unsigned)index, bytes, (size_t)size) != 0) return 1;
  }
  printf("%lld\n", nowNanoseconds() - start);
  free(bytes);
  return 0;
}
