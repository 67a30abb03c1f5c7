/*
 * Prints the broken property to standard error, then aborts the process.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_input.h"

namespace fuzz {

void fail(const char* what) {
  std::fprintf(stderr, "fuzz target property broken: %s\n", what);
  std::abort();
}

}  // namespace fuzz
