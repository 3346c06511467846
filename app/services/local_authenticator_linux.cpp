// Desktop Linux has no standard service for a biometric or credential check that an
// unprivileged app can ask (fingerprint daemons and polkit prompts are for system
// actions, not for unlocking an app), so the lock is reported as not available.

#include "services/local_authenticator.h"

namespace halvex {

std::unique_ptr<LocalAuthenticator> createPlatformLocalAuthenticator() {
    return std::make_unique<UnavailableLocalAuthenticator>();
}

}  // namespace halvex
