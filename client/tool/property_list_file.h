#pragma once

#include <string>

#include <privileged-helper/bytes.h>

namespace client {

// Every byte of the file at path, which must hold a property list (XML or
// binary). Only whether it parses is checked here, so that a file that can
// only be refused is refused before anyone is asked for a password; whether
// it is a valid override is the helper's to decide. Throws UnusableFile.
privileged_helper::Bytes readPropertyListFile(const std::string& path);

}  // namespace client
