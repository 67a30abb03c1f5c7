#pragma once

#include <array>

namespace protocol {

// One method of the interface kInterfaceName: its member name and the D-Bus
// signatures of its arguments and of its reply. The helper's object, the
// client's calls and protocol/org.corvantelisma.PrivilegedHelperProtocol.xml
// all follow these (tests/service_host/transport_test.cpp checks the last).
struct InterfaceMethod {
  const char* name;
  const char* arguments;
  const char* results;
};

inline constexpr InterfaceMethod kGetVersion{"GetVersion", "", "x"};
inline constexpr InterfaceMethod kGetExecutableIdentity{"GetExecutableIdentity", "", "ay"};
// The changing calls take (request or clear_nvram, authorization) and are
// answered with (has_message, message, status).
inline constexpr const char* kOperationResults = "bsi";
inline constexpr InterfaceMethod kApplyDisplayOverrides{"ApplyDisplayOverrides", "ayay", kOperationResults};
inline constexpr InterfaceMethod kRemoveColorSyncProfiles{"RemoveColorSyncProfiles", "ayay", kOperationResults};
inline constexpr InterfaceMethod kResetDisplayConfiguration{"ResetDisplayConfiguration", "yay", kOperationResults};

inline constexpr std::array<InterfaceMethod, 5> kInterfaceMethods = {
    kGetVersion, kGetExecutableIdentity, kApplyDisplayOverrides, kRemoveColorSyncProfiles, kResetDisplayConfiguration};

}  // namespace protocol
