#pragma once

namespace helper {

// The file-system access the changing operations use (the service's
// file manager). Filled in with the operations.
class FileAccess {};

}  // namespace helper
