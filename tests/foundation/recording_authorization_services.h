#pragma once

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "helper/authorization_services.h"

namespace helper::testing {

// Authorization services that answer as a test tells them and record every
// call, in order, as text: "create", "copyRights <right> <flags>", "free <flags>";
// and the environment of the last copyRights.
class RecordingAuthorizationServices final : public AuthorizationServices {
 public:
  protocol::AuthorizationStatus createStatus = protocol::errAuthorizationSuccess;
  bool createGivesReference = true;
  protocol::AuthorizationStatus copyRightsStatus = protocol::errAuthorizationSuccess;
  bool copyRightsThrows = false;
  // Runs inside copyRights before it answers, as the wait for a dialog would.
  std::function<void()> whileCheckingRights;
  std::uint32_t userId = 0;

  protocol::AuthorizationStatus createFromExternalForm(const AuthorizationExternalForm& form,
                                                       AuthorizationRef* authorization) override {
    record("create");
    receivedForm = form;
    if (createStatus == protocol::errAuthorizationSuccess && createGivesReference) {
      *authorization = reference();
    }
    return createStatus;
  }

  protocol::AuthorizationStatus copyRights(AuthorizationRef authorization, const char* rightName,
                                           AuthorizationEnvironment environment, std::uint32_t flags) override {
    record("copyRights " + std::string(rightName) + " " + std::to_string(flags) + referenceNote(authorization));
    lastEnvironment.clear();
    for (const AuthorizationEnvironmentItem& item : environment) {
      lastEnvironment.emplace_back(item.name, item.value);
    }
    if (whileCheckingRights) {
      whileCheckingRights();
    }
    if (copyRightsThrows) {
      throw std::runtime_error("authority unreachable");
    }
    return copyRightsStatus;
  }

  protocol::AuthorizationStatus free(AuthorizationRef authorization, std::uint32_t flags) override {
    record("free " + std::to_string(flags) + referenceNote(authorization));
    return protocol::errAuthorizationSuccess;
  }

  std::uint32_t subjectUserId() const override { return userId; }

  std::vector<std::string> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }

  AuthorizationExternalForm receivedForm;
  std::vector<std::pair<std::string, std::string>> lastEnvironment;

 private:
  // A reference that points at this object's own state, as a real one would.
  AuthorizationRef reference() { return reinterpret_cast<AuthorizationRef>(&receivedForm); }
  std::string referenceNote(AuthorizationRef authorization) {
    return authorization == reference() ? "" : " (foreign reference)";
  }

  void record(std::string call) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex lock_;
  std::vector<std::string> calls_;
};

}  // namespace helper::testing
