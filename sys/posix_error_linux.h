#pragma once
// An Error from a failed system call: "<what>: <system text>", keeping errno as its code.

#include <cstdint>
#include <cstring>
#include <string>

#include "sys/error.h"

namespace halvex::sys {

inline Error posixError(const std::string& what, int err) {
    return Error(what + ": " + std::strerror(err), static_cast<std::uint32_t>(err));
}

}  // namespace halvex::sys
