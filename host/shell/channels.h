#pragma once
// The host's two channels (named in channel/channel_contract.h): the wireguard channel
// carries VPN operations to the service, the update channel names the download folder
// and starts setup programs.

#include <QVariant>
#include <functional>
#include <memory>

#include "core/platform/method_channel.h"
#include "host/bridge/package_installer.h"
#include "host/bridge/service_bridge.h"
#include "host/bridge/setup_launcher.h"
#include "host/bridge/ui_task_queue.h"
#include "host/bridge/wireguard_protocol.h"

namespace halvex::host {

// Tunnel fields from a connect call's argument map; missing keys and values of another
// type take the defaults, list items that are not strings are skipped.
ConnectArgs ConnectArgsFromVariant(const QVariant& arguments);
// The lockdown call's map ("enabled", "apiHost", "apiPort"); missing or mistyped keys stay unset.
LockdownArgs LockdownArgsFromVariant(const QVariant& arguments);

// The channel value of an answer (stats become a map of up, rx, tx, handshakeMs).
QVariant ToVariant(const ChannelValue& value);

// Each call runs its service exchange on a detached worker thread and is answered on the
// UI thread through `queue`; the handler itself returns at once.
void RegisterWireGuardChannel(ChannelRegistry& registry, std::shared_ptr<ServiceBridge> bridge,
                              UiTaskQueue& queue);

// Answers on the UI thread before returning. `ownerWindow` yields the main window's
// native handle at the time of a launch. "installPackage" {path, version} is answered only
// with a package installer (Linux); without one it is not implemented.
void RegisterUpdateChannel(ChannelRegistry& registry, std::shared_ptr<SetupLauncher> launcher,
                           std::function<void*()> ownerWindow, std::shared_ptr<PackageInstaller> packages = nullptr);

// Both channels with the system's own service link, launcher, package installer and the
// process UI queue.
void RegisterChannels(ChannelRegistry& registry, std::function<void*()> mainWindow);

}  // namespace halvex::host
