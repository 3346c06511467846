#pragma once
// The program's command-line arguments as UTF-8 texts (Windows reads the wide command
// line; elsewhere argv is taken as it is).

#include <string>
#include <vector>

namespace halvex::sys {

std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace halvex::sys
