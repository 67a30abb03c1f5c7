#include "helper/process_exit.h"

#include <unistd.h>

#include <cstdio>

namespace helper {

void endProcess(int status) {
  // _exit leaves stdio buffers unwritten.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace helper
