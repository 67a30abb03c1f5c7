/*
 * Turns the helper's answer to a changing call into an exit status and the text a person reads.
 * The exit status is worked out first and alone decides between "Done." and an error message, so
 * the two cannot disagree. Advice is looked up separately, from the raw status.
 */
#include "client/tool/outcome_report.h"

#include <ostream>

#include <privileged-helper/authorization_status.h>

#include "client/tool/program_name.h"

namespace client {
namespace {

// What a person can do about a refusal, when there is something to do.
const char* adviceFor(std::int32_t status) {
  switch (status) {
    case privileged_helper::kAuthorizationInteractionNotAllowed:
      return "No authentication agent could ask for the password: run the command in a terminal (without "
             "--no-ask-password), or in a desktop session whose authentication agent is running.";
    case privileged_helper::kAuthorizationUnavailable:
      return "polkit did not decide: check that polkitd runs (systemctl status polkit.service).";
    default:
      return nullptr;
  }
}

}  // namespace

ExitStatus exitStatusOf(const privileged_helper::OperationOutcome& outcome) {
  switch (outcome.status) {
    case 0:
      // Status 0 alone is not success: the outcome must also report succeeded(), or the operation
      // counts as failed.
      return outcome.succeeded() ? kExitSuccess : kExitOperationFailed;
    case privileged_helper::kAuthorizationDenied:
      return kExitAuthorizationDenied;
    case privileged_helper::kAuthorizationCanceled:
      return kExitAuthorizationCanceled;
    case privileged_helper::kAuthorizationInteractionNotAllowed:
      return kExitInteractionNotAllowed;
    // Statuses without a case above, unknown ones included, end here.
    default:
      return kExitAuthorizationUnavailable;
  }
}

ExitStatus reportOutcome(const privileged_helper::OperationOutcome& outcome, std::ostream& output,
                         std::ostream& errors) {
  const ExitStatus status = exitStatusOf(outcome);
  if (status == kExitSuccess) {
    output << "Done.\n";
    return status;
  }
  errors << kMessagePrefix << outcome.message.value_or(privileged_helper::authorizationStatusText(outcome.status));
  // With status 0 the operation itself failed, so there is no authorization status worth showing.
  if (outcome.status != 0) errors << " (status " << outcome.status << ")";
  errors << "\n";
  if (const char* advice = adviceFor(outcome.status)) errors << advice << "\n";
  return status;
}

}  // namespace client
