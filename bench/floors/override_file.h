/* Storing one override file with the system calls it needs, and nothing
 * else: create the vendor directory, write a temporary file, flush it, set
 * owner 0, group 0 and mode 0644, rename it over the file, and flush the
 * directory. Files are named as the helper names override files. */
#ifndef BENCH_FLOORS_OVERRIDE_FILE_H
#define BENCH_FLOORS_OVERRIDE_FILE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where the floors write, beside the helper's override folder on the same
 * file system; the benchmark creates it. */
#define kFloorOverrideRoot "/Library/BenchmarkFloor"

/* ROOT/DisplayVendorID-<vendor>/DisplayProductID-<product> (hexadecimal):
 * 0, or -1 after saying what failed on standard error. */
int writeOverride(const char* root, unsigned vendor, unsigned product, const void* bytes, size_t size);

#ifdef __cplusplus
}
#endif

#endif
