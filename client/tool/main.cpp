// privileged-helper-client: asks the privileged display helper to report or
// change the display configuration. It checks the whole command line, and
// reads every file it names, before it connects; the exit statuses are in
// exit_status.h and the manual, privileged-helper-client.1.
#include <exception>
#include <iostream>
#include <memory>
#include <span>
#include <stdexcept>

#include <privileged-helper/client.h>

#include "client/tool/command_line.h"
#include "client/tool/exit_status.h"
#include "client/tool/failure_message.h"
#include "client/tool/program_name.h"
#include "client/tool/text_authentication_agent.h"
#include "client/tool/usage_error.h"

namespace {

// The terminal's password prompt for a changing command, unless declined.
// Started once the helper has accepted the connection, so that a helper
// that cannot be reached is reported without the agent's words.
std::unique_ptr<client::TextAuthenticationAgent> passwordPromptFor(const client::Invocation& invocation) {
  if (!invocation.needsAuthorization || !invocation.askPassword) return nullptr;
  return client::TextAuthenticationAgent::startForThisProcess();
}

int run(const client::Invocation& invocation) {
  try {
    privileged_helper::Client connection =
        privileged_helper::Client::connectToSocket(invocation.destination.socketPath);
    const auto passwordPrompt = passwordPromptFor(invocation);
    return invocation.command(connection);
  } catch (const privileged_helper::ClientError& error) {
    std::cerr << client::kMessagePrefix << client::describeFailure(error, invocation.destination) << "\n";
    return client::kExitNoAnswer;
  } catch (const std::length_error& error) {
    // The request is larger than the helper takes; the library sent nothing.
    std::cerr << client::kMessagePrefix << error.what() << "\n";
    return client::kExitUsage;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const client::Invocation invocation =
        client::parseCommandLine(std::span<char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    switch (invocation.action) {
      case client::Invocation::Action::showUsage:
        std::cout << client::usageText();
        return client::kExitSuccess;
      case client::Invocation::Action::showVersion:
        std::cout << client::versionText();
        return client::kExitSuccess;
      case client::Invocation::Action::runCommand:
        break;
    }
    return run(invocation);
  } catch (const client::UsageError& error) {
    std::cerr << client::kMessagePrefix << error.what() << "\nTry 'privileged-helper-client --help' for more information.\n";
    return client::kExitUsage;
  } catch (const client::UnusableFile& error) {
    std::cerr << client::kMessagePrefix << error.what() << "\n";
    return client::kExitUsage;
  } catch (const std::exception& error) {
    std::cerr << client::kMessagePrefix << error.what() << "\n";
    return client::kExitOperationFailed;
  }
}
