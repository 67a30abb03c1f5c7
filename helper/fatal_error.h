#pragma once

#include <string_view>

namespace helper {

// Where a fatal error is reported from: the logical source file and line that
// the report names, fixed whatever the C++ file layout is.
struct FatalErrorSite {
  const char* file;
  int line;
};

inline constexpr FatalErrorSite kFatalUnableToLocateExecutable{"PrivilegedHelperProtocol", 31};
inline constexpr FatalErrorSite kFatalUnableToReadCodeSignature{"PrivilegedHelperProtocol", 64};
inline constexpr FatalErrorSite kFatalUnableToReadStaticCode{"PrivilegedHelperProtocol", 68};
inline constexpr FatalErrorSite kFatalUnableToReadSigningInformation{"PrivilegedHelperProtocol", 74};
inline constexpr FatalErrorSite kFatalMissingSigningInformation{"PrivilegedHelperProtocol", 81};
inline constexpr FatalErrorSite kFatalUnableToIdentifyExecutable{"main", 15};
// The two ways the transport can end the process, at lines of their own:
// start-up cannot have its service socket, or accepting connections keeps
// failing for a reason that does not pass.
inline constexpr FatalErrorSite kFatalUnableToListen{"main", 19};
inline constexpr FatalErrorSite kFatalUnableToAcceptConnections{"PrivilegedHelperProtocol", 214};

// Writes "<file>:<line>: Fatal error: <message>" to standard error and ends
// the process abnormally. Only a broken installation or a broken system gets
// here, never anything a client sends.
[[noreturn]] void fatalError(FatalErrorSite site, std::string_view message);

}  // namespace helper
