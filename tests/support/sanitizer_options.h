#pragma once

#include <string>

namespace test_support {

// The environment entry "ASAN_OPTIONS=..." with this process's own options
// and `option` after them, for a child that must run differently under the
// address sanitizer (a preloaded library ahead of its runtime, a tracer that
// its leak checker cannot run under); without the sanitizer nothing reads it.
std::string sanitizerOptionsWith(const std::string& option);

}  // namespace test_support
