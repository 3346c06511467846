#pragma once
// What the screens' C++ backing takes from the rest of the app.
//
// QML makes the screens' objects itself, with no arguments, so they cannot be handed
// their collaborators when made. The composition root (providers/screen_context_source.cpp)
// sets one function that describes the running app; a screen object asks for it when it
// is made. A holder is reached through a function called when it is used: the app may
// have replaced it since (sign-out discards the account's holders), and describing the
// app does not make holders nobody uses.
//
// Everything here runs on the UI thread.

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "core/platform/app_config.h"
#include "core/update/update_timings.h"

namespace halvex {

class ApiService;
class UpdateInstaller;
class AuthNotifier;
class ChannelRegistry;
class PackageInfo;
class PreferenceStore;
class Router;
class SettingsNotifier;
class UpdateService;
class UrlLauncher;
class UserProfileState;
class ConnectionOrchestrator;
class VpnScreenPort;

// Where "Save diagnostics…" writes: a path the user picked, or "" when they cancelled.
using DiagnosticsSaveLocation = std::function<QString(const QString& suggestedName)>;

struct ScreenContext {
    AppConfig config;
    UpdateTimings updateTimings;
    ChannelRegistry* channels = nullptr;  // the host's channels
    PackageInfo* packageInfo = nullptr;
    PreferenceStore* preferences = nullptr;

    std::function<std::shared_ptr<VpnScreenPort>()> vpnScreen;
    std::function<ConnectionOrchestrator&()> connectionOrchestrator;
    std::function<SettingsNotifier&()> settings;
    std::function<AuthNotifier&()> auth;
    std::function<Router&()> router;
    std::function<QString()> appVersionLabel;  // throws when the version is unknown
    std::function<std::shared_ptr<UpdateService>()> updateService;
    std::function<std::shared_ptr<UpdateInstaller>()> updateInstaller;
    std::function<UrlLauncher&()> urlLauncher;
    std::function<DiagnosticsSaveLocation&()> diagnosticsSaveLocation;
    // Holders only when they exist, null otherwise: making one would start it (a sign-in
    // check, a profile load).
    std::function<const ApiService*()> apiServiceIfMade;
    std::function<const UserProfileState*()> userProfileIfMade;
};

using ScreenContextSource = std::function<std::optional<ScreenContext>()>;

// Set by the composition root; an empty function clears it.
void setScreenContextSource(ScreenContextSource source);

// The running app, as its source describes it; none before the app scope exists.
std::optional<ScreenContext> screenContext();

}  // namespace halvex
