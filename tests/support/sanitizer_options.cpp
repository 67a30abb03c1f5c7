/*
 * Appends an option to this process's ASAN_OPTIONS, with a colon only when there is something to
 * separate.
 */
#include "tests/support/sanitizer_options.h"

#include <cstdlib>

namespace test_support {

std::string sanitizerOptionsWith(const std::string& option) {
  const char* own = std::getenv("ASAN_OPTIONS");
  return "ASAN_OPTIONS=" + (own != nullptr && *own != '\0' ? std::string(own) + ":" : std::string()) + option;
}

}  // namespace test_support
