#pragma once

#include <privileged-helper/language_version.h>

#include <cstdint>
#include <string>

#include <privileged-helper/export.h>

namespace privileged_helper {

// The statuses with which the helper refuses the authorization of a changing
// call (OperationOutcome::status). They are the platform's Authorization
// status codes; on this system polkit's answer is mapped onto these four.
// The person, or a polkit rule, said no (or the password was wrong).
inline constexpr std::int32_t kAuthorizationDenied = -60005;
// The person closed the dialog, or the call ended while the dialog was open.
inline constexpr std::int32_t kAuthorizationCanceled = -60006;
// A password was needed, but no authentication agent could ask for it.
inline constexpr std::int32_t kAuthorizationInteractionNotAllowed = -60007;
// polkit could not be asked or did not decide in time.
inline constexpr std::int32_t kAuthorizationUnavailable = -60008;

// The helper's own English text for status, as it puts it in its answer;
// for a status without a text of its own, "Administrator authorization was
// denied (STATUS).". Throws nothing but std::bad_alloc.
PRIVILEGED_HELPER_CLIENT_EXPORT std::string authorizationStatusText(std::int32_t status);

}  // namespace privileged_helper
