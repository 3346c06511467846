#pragma once
// What an update is on this system: a setup program that the host starts (Windows), or a
// Debian package that the host checks and hands to the system's package installer
// (Linux). The app never starts a downloaded program on Linux.

namespace halvex {

enum class UpdateFormat { windowsSetup, debianPackage };

// This system's format; one definition per system (update_format_win32.cpp,
// update_format_linux.cpp).
UpdateFormat systemUpdateFormat();

}  // namespace halvex
