#pragma once

#include <cstdint>

namespace protocol {

// The platform's Authorization status codes: a denied call's reply carries
// one, and the client describes it with the same texts as the helper.
using AuthorizationStatus = std::int32_t;

inline constexpr AuthorizationStatus errAuthorizationSuccess = 0;
inline constexpr AuthorizationStatus errAuthorizationInvalidSet = -60001;
inline constexpr AuthorizationStatus errAuthorizationInvalidRef = -60002;
inline constexpr AuthorizationStatus errAuthorizationInvalidTag = -60003;
inline constexpr AuthorizationStatus errAuthorizationInvalidPointer = -60004;
inline constexpr AuthorizationStatus errAuthorizationDenied = -60005;
inline constexpr AuthorizationStatus errAuthorizationCanceled = -60006;
inline constexpr AuthorizationStatus errAuthorizationInteractionNotAllowed = -60007;
inline constexpr AuthorizationStatus errAuthorizationInternal = -60008;
inline constexpr AuthorizationStatus errAuthorizationExternalizeNotAllowed = -60009;
inline constexpr AuthorizationStatus errAuthorizationInternalizeNotAllowed = -60010;
inline constexpr AuthorizationStatus errAuthorizationInvalidFlags = -60011;
inline constexpr AuthorizationStatus errAuthorizationToolExecuteFailure = -60031;
inline constexpr AuthorizationStatus errAuthorizationToolEnvironmentError = -60032;
inline constexpr AuthorizationStatus errAuthorizationBadAddress = -60033;

}  // namespace protocol
