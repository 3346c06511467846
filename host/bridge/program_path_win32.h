#pragma once
// The running program's full path in the form Win32 calls take.

#include <string>

namespace halvex::host {

// Empty when the system cannot tell.
std::wstring RunningProgramPathWide();

}  // namespace halvex::host
