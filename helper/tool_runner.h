#pragma once

#include <string>
#include <vector>

namespace helper {

// Runs the system tool at executablePath with the arguments, directly and
// without a shell (its argv[0] is the path), and waits until it has ended.
// Its standard error goes to a pipe; the other streams, the environment and
// the working directory are the helper's. Returns when the tool ended with
// status 0. Throws PlatformError when it cannot be started, and
// PrivilegedHelperError::operationFailed when it ended with a non-zero status
// (its exit code, or the number of the signal that ended it): the message is
// its standard error trimmed of white space and line breaks, or, when that is
// not UTF-8, "<path> exited with status <status>".
void runTool(const std::string& executablePath, const std::vector<std::string>& arguments);

}  // namespace helper
