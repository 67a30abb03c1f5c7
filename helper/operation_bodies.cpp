/*
 * Binds each changing operation's slot to the free function that carries it out, so the service
 * receives its operations as replaceable values.
 */
#include "helper/operation_bodies.h"

#include "helper/color_sync_profile_removal.h"
#include "helper/display_configuration_reset.h"
#include "helper/display_override_writer.h"

namespace helper {

PrivilegedOperationBodies makeOperationBodies() {
  return {
      .applyDisplayOverrideRequest = applyDisplayOverrideRequest,
      .removeColorSyncProfiles = removeColorSyncProfiles,
      .resetDisplayConfiguration = resetDisplayConfiguration,
  };
}

}  // namespace helper
