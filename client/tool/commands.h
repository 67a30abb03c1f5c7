#pragma once

#include <functional>
#include <string>
#include <vector>

#include <privileged-helper/client.h>

namespace client {

// One call on an open connection that prints its result and gives the exit
// status (exit_status.h): kExitSuccess, or what the helper's refusal means.
using Command = std::function<int(privileged_helper::Client&)>;

Command versionCommand();
Command identityCommand();
Command applyCommand(privileged_helper::DisplayOverrideRequest request);
// requestJson: sent as it stands.
Command applyDocumentCommand(privileged_helper::Bytes requestJson);
Command removeProfilesCommand(std::vector<std::string> paths);
Command resetCommand(bool clearNVRAM);

}  // namespace client
