/*
 * Holds one constant pair of items per changing operation, an identifier and a dialog message, and
 * hands out the matching pair.
 */
#include "helper/operation_purposes.h"

#include <array>

namespace helper {
namespace {

// Local rules can compare the identifier, so changing it can stop a rule from matching; the
// message is text for the dialog.
constexpr std::array kApplyDisplayOverrides{
    AuthorizationEnvironmentItem{kOperationItem, "apply-display-overrides"},
    AuthorizationEnvironmentItem{kMessageItem, "Authentication is required to change display overrides."},
};

constexpr std::array kRemoveColorSyncProfiles{
    AuthorizationEnvironmentItem{kOperationItem, "remove-color-sync-profiles"},
    AuthorizationEnvironmentItem{kMessageItem, "Authentication is required to remove ColorSync profiles."},
};

constexpr std::array kResetDisplayConfiguration{
    AuthorizationEnvironmentItem{kOperationItem, "reset-display-configuration"},
    AuthorizationEnvironmentItem{kMessageItem, "Authentication is required to reset the display configuration."},
};

}  // namespace

// The arrays have static storage duration, so the returned environment may refer to their items at
// any time.
AuthorizationEnvironment applyDisplayOverridesPurpose() { return kApplyDisplayOverrides; }

AuthorizationEnvironment removeColorSyncProfilesPurpose() { return kRemoveColorSyncProfiles; }

AuthorizationEnvironment resetDisplayConfigurationPurpose() { return kResetDisplayConfiguration; }

}  // namespace helper
