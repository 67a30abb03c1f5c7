#pragma once

#include <string>

#include "protocol/bus_names.h"

namespace test_support {

// The helper's code-signing identifier as built (HELPER_IDENTIFIER), the
// client's (the same without its last component) and the helper's socket.
inline const std::string kHelperIdentifier = HELPER_IDENTIFIER;
inline const std::string kClientIdentifier = kHelperIdentifier.substr(0, kHelperIdentifier.rfind('.'));
inline const std::string kHelperSocket = protocol::serviceSocketPath(kHelperIdentifier);

// The throw-away PKI of tests/support/make-test-pki, made in `folder`, with
// its anchor trusted at /etc/code-signing/anchors/anchor.pem. Only inside
// the sandbox, whose /etc is a scratch overlay.
class TestPki {
 public:
  explicit TestPki(const std::string& folder);

  // Signs file in place with the PKI's certificate `signer` ("leaf",
  // "other-team-leaf", ...) and the intermediate. An empty team signs
  // without a team identifier.
  void sign(const std::string& file, const std::string& identifier, const std::string& team = "TEAM1",
            const std::string& signer = "leaf") const;

 private:
  std::string folder_;
};

// Copies the program at source to target, mode 0755, and the libraries of
// this build that it loads beside it (where its "$ORIGIN" run path finds
// them): a copy in a folder that another user can reach runs as that user,
// wherever the build folder lies.
void installProgram(const std::string& source, const std::string& target);

}  // namespace test_support
