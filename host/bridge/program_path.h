#pragma once
// Where the running host program lives; the service program is expected beside it.

#include <string>

namespace halvex::host {

// The folder of the running executable (UTF-8, no trailing separator); empty if unknown.
std::string ProgramDirectory();

// The service program's default path: halvex-service(.exe) in ProgramDirectory().
std::string DefaultServiceProgramPath();

}  // namespace halvex::host
