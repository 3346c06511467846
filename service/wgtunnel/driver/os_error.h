#pragma once
// Texts of Windows error numbers (the Win32 exit codes of services, driver errors).

#include <cstdint>
#include <string>

#include "sys/error.h"

namespace halvex::tunnel {

// The operating system's message for a Windows error number, without a trailing line break.
std::string osErrorText(std::uint32_t code);

// An Error with that message and the code kept for later tests of its kind.
inline Error osError(std::uint32_t code) { return Error(osErrorText(code), code); }

}  // namespace halvex::tunnel
