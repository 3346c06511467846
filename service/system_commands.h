#pragma once
// The commands that install, remove and stop the services, one implementation per system:
// system_commands_win32.cpp through the Service Control Manager, system_commands_linux.cpp
// through systemd (when it runs) and the control socket.

#include <string>

#include "sys/error.h"

namespace halvex::svc {

Status install();
Status uninstall();
Status stopAll();

// The `tunnel FILE` role: runs the tunnel service for the configuration file.
Status runTunnel(const std::string& file);

}  // namespace halvex::svc
