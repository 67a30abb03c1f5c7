#pragma once

#include <string>

#include <privileged-helper/bytes.h>

namespace client {

// Every byte of the file at path. Throws UnusableFile, with the system's
// description.
privileged_helper::Bytes readFileContents(const std::string& path);

}  // namespace client
