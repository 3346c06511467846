/*
 * Splits the process's wide command line and converts each piece to UTF-8, using argv only when
 * the split fails.
 */
#include <windows.h>
#include <shellapi.h>

#include "sys/arguments.h"
#include "sys/win32_text.h"

namespace halvex::sys {

std::vector<std::string> programArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(toUtf8(wide[i]));
    // One block holds the array and its strings.
    LocalFree(wide);
    return arguments;
}

}  // namespace halvex::sys
