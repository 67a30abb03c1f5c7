#pragma once

namespace helper {

// Ends the process at once with status, from any thread. Other threads may
// still be running (the listener, connections winding down), so no exit
// handler or static destructor runs: they would free what those threads use.
[[noreturn]] void endProcess(int status);

}  // namespace helper
