/*
 * Copies argv[0] to argv[argc - 1] unchanged, program name included.
 */
#include "sys/arguments.h"

namespace halvex::sys {

std::vector<std::string> programArguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace halvex::sys
