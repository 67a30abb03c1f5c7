/*
 * Builds the whole report before writing it and flushes explicitly, because abort does not promise
 * to flush open streams.
 */
#include "helper/fatal_error.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace helper {

void fatalError(FatalErrorSite site, std::string_view message) {
  const std::string report = std::string(site.file) + ":" + std::to_string(site.line) + ": Fatal error: " +
                             std::string(message) + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace helper
