#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "helper/privileged_helper_service.h"
#include "helper/protocol_types.h"
#include "protocol/display_override_request.h"
#include "tests/support/bytes_of.h"
#include "tests/support/sandbox.h"

namespace helper::testing {

// A sandboxed test with the one service object the bodies work on.
class OperationTest : public sandbox::SandboxTest {
 protected:
  // Also empties `outside`, a folder beyond every tree the operations work on.
  void SetUp() override;

  const std::string outside = "/run/outside";
  PrivilegedHelperService service{ExecutableIdentity{}, std::make_shared<PrivilegedHelperLifetime>([](int) {}),
                                  PrivilegedHelperServiceContext{}};
  const sandbox::FakeTool defaults = sandbox::FakeTool::defaults();
  const sandbox::FakeTool nvram = sandbox::FakeTool::nvram();
};

// What an action ended with.
struct Outcome {
  bool succeeded = false;
  std::optional<PrivilegedHelperError> helperError;
  std::optional<std::string> platformError;

  bool failedWith(PrivilegedHelperError::Case errorCase) const {
    return helperError && helperError->errorCase() == errorCase;
  }
};

template <typename Action>
Outcome outcomeOf(Action&& action) {
  Outcome outcome;
  try {
    action();
    outcome.succeeded = true;
  } catch (const PrivilegedHelperError& error) {
    outcome.helperError = error;
  } catch (const PlatformError& error) {
    outcome.platformError = error.what();
  }
  return outcome;
}

void PrintTo(const Outcome& outcome, std::ostream* stream);

using test_support::bytesOf;

// An override property list for the display, XML or binary.
Bytes overridePropertyList(std::int64_t vendorID, std::int64_t productID);
Bytes binaryOverridePropertyList(std::int64_t vendorID, std::int64_t productID);

// The JSON request with the given changes.
Bytes overrideRequest(const std::vector<protocol::PrivilegedDisplayOverrideChange>& changes,
                      bool enableDisplayResolution = false);

// The JSON path list of a profile removal.
Bytes profilePathList(const std::vector<std::string>& paths);

// Every path below the folder (links not followed), sorted, relative to it.
std::vector<std::string> treeBelow(const std::string& folder);

}  // namespace helper::testing
