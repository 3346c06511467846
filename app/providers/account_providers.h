#pragma once
// App-wide slots of the signed-in account.

#include "core/account/auth_notifier.h"
#include "core/account/user_profile_state.h"
#include "providers/app_scope.h"
#include "services/biometric_service.h"

namespace halvex {

// The one AuthNotifier: sign-in, sign-out, session expiry, branding for the user.
extern const Slot<AuthNotifier> authNotifierProvider;
// The signed-in user's profile; none while signed out.
extern const Slot<UserProfileState> userProfileProvider;
// The biometric lock setting and the platform check.
extern const Slot<BiometricService> biometricServiceProvider;

// Loads the profile again (when it is held; otherwise the next read loads it).
void invalidateUserProfile(AppScope& scope);

}  // namespace halvex
