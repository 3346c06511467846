#pragma once
// Error numbers the tunnel service reacts to. They are the Windows numbers on every system:
// the tunnel service's exit code carries an operating-system error number, and the manager
// turns that number into a text (os_error.h), so an implementation on another system maps
// the few kinds below to these numbers and gives every other failure no number at all
// (its text then reaches the user through the service error code instead).

#include <cstdint>

namespace halvex::tunnel::os {

inline constexpr std::uint32_t kNotFound = 1168;              // ERROR_NOT_FOUND: the interface is not (yet) there
inline constexpr std::uint32_t kObjectAlreadyExists = 5010;   // ERROR_OBJECT_ALREADY_EXISTS: an address held elsewhere
inline constexpr std::uint32_t kGenericCommandFailed = 14109; // ERROR_GENERIC_COMMAND_FAILED: a script exited non-zero
inline constexpr std::uint32_t kAccessDenied = 5;             // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t kInvalidParameter = 87;        // ERROR_INVALID_PARAMETER

}  // namespace halvex::tunnel::os
