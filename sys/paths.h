#pragma once
// Fixed paths of the installed system. Every function computes its answer on each call
// (nothing is cached), so a test can change the environment between calls.
//
// Linux honours three overrides so tests and the demo never touch the system's paths:
//   HALVEX_DATA_DIR  replaces the data folder (default /var/lib/halvex)
//   HALVEX_PIPE      replaces the control socket (default /run/halvex/service.sock)
//   HALVEX_GROUP     replaces the group whose members may use the socket (default halvex)

#include <string>

namespace halvex::sys {

// Full path of the running executable; empty when it cannot be determined.
std::string executablePath();

// Folder of the running executable after symbolic links are resolved; when resolving
// fails, the folder of the unresolved path; empty when the executable path is unknown.
std::string installDir();

// The service's data folder. Windows: the ProgramData known folder joined with "Halvex"
// ("C:\ProgramData" when the known folder cannot be read); Linux: see above.
std::string dataDir();

// The tunnel configuration file: dataDir() joined with "Halvex.conf".
std::string confPath();

// Where the manager service listens for requests. Windows: \\.\pipe\Halvex.service;
// Linux: see above.
std::string pipePath();

// Linux: the group whose members may use the control socket (see local_pipe.h); `install`
// creates it. Windows: empty (the pipe's access list admits interactive users).
std::string pipeGroup();

// File name of the desktop host ("halvex.exe" on Windows, "halvex" on Linux).
std::string hostProgramName();

// `dir` joined with `name` using this system's separator, then cleaned.
std::string joinPath(const std::string& dir, const std::string& name);

// The lexically shortest equivalent path: repeated separators collapsed, "." elements
// dropped, "x/.." pairs removed (never above the root). Uses this system's rules.
std::string cleanPath(const std::string& path);

// The two rule sets behind cleanPath, usable on any system (tests, the caller check).
std::string cleanPosixPath(const std::string& path);
std::string cleanWindowsPath(const std::string& path);  // '/' and '\' both separate

}  // namespace halvex::sys
