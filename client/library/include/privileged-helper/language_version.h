#pragma once

// Every public header of the library includes this one first: the headers
// use C++17 (inline variables, std::optional), and an older language fails
// here with a message that says so, not later with puzzling errors.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "The privileged-helper client headers need C++17 or later: compile with -std=c++17 (CMake: the target PrivilegedHelper::Client asks for it)."
#endif
