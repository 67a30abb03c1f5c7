#pragma once

#include <string>

#include "protocol/bytes.h"

namespace test_support {

// The bytes of a text, as the helper's interfaces take them.
inline protocol::Bytes bytesOf(const std::string& text) { return protocol::Bytes(text.begin(), text.end()); }

}  // namespace test_support
