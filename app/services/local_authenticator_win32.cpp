// Windows Hello is reached through the WinRT UserConsentVerifier
// (CheckAvailabilityAsync, RequestVerificationAsync with the reason as its message;
// Verified = passed, DeviceNotPresent/NotConfiguredForUser/DisabledByPolicy = not
// available). The Qt build for Windows is native and not part of this tree's cross
// build, so that implementation cannot be compiled and checked here; until it is, the
// lock is reported as not available, which the settings screen shows as such.

#include "services/local_authenticator.h"

namespace halvex {

std::unique_ptr<LocalAuthenticator> createPlatformLocalAuthenticator() {
    return std::make_unique<UnavailableLocalAuthenticator>();
}

}  // namespace halvex
