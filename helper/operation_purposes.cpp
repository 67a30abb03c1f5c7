#include "helper/operation_purposes.h"

#include <array>

namespace helper {
namespace {

constexpr std::array kApplyDisplayOverrides{
    AuthorizationEnvironmentItem{kOperationItem, "apply-display-overrides"},
    AuthorizationEnvironmentItem{kPurposeItem, "change display overrides"},
};

constexpr std::array kRemoveColorSyncProfiles{
    AuthorizationEnvironmentItem{kOperationItem, "remove-color-sync-profiles"},
    AuthorizationEnvironmentItem{kPurposeItem, "remove ColorSync profiles"},
};

constexpr std::array kResetDisplayConfiguration{
    AuthorizationEnvironmentItem{kOperationItem, "reset-display-configuration"},
    AuthorizationEnvironmentItem{kClearNVRAMItem, "false"},
    AuthorizationEnvironmentItem{kPurposeItem, "reset the display configuration"},
};

constexpr std::array kResetDisplayConfigurationAndClearNVRAM{
    AuthorizationEnvironmentItem{kOperationItem, "reset-display-configuration"},
    AuthorizationEnvironmentItem{kClearNVRAMItem, "true"},
    AuthorizationEnvironmentItem{kPurposeItem, "reset the display configuration and clear NVRAM"},
};

}  // namespace

AuthorizationEnvironment applyDisplayOverridesPurpose() { return kApplyDisplayOverrides; }

AuthorizationEnvironment removeColorSyncProfilesPurpose() { return kRemoveColorSyncProfiles; }

AuthorizationEnvironment resetDisplayConfigurationPurpose(bool clearNVRAM) {
  if (clearNVRAM) return kResetDisplayConfigurationAndClearNVRAM;
  return kResetDisplayConfiguration;
}

}  // namespace helper
