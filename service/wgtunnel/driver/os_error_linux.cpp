/*
 * Gives Windows error numbers their English texts on Linux, where the system has no call for them.
 * The lookup walks a constant table and returns its own copy of the matching sentence; a number
 * outside the table gets a generic text that carries the number, so callers have something to show
 * either way. Nothing here changes after start, so threads can call it without a lock.
 */
#include <string_view>
#include <utility>

#include "service/wgtunnel/driver/os_error.h"

namespace halvex::tunnel {
namespace {

// The system's texts of the Windows error numbers a tunnel or driver is likely to end with.
// On Linux the tunnel service reports its operating-system failures with these numbers too.
constexpr std::pair<std::uint32_t, std::string_view> kTexts[] = {
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {32, "The process cannot access the file because it is being used by another process."},
    {50, "The request is not supported."},
    {87, "The parameter is incorrect."},
    {122, "The data area passed to a system call is too small."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {183, "Cannot create a file when that file already exists."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1066, "The service has returned a service-specific error code."},
    {1067, "The process terminated unexpectedly."},
    {1168, "Element not found."},
    {1460, "This operation returned because the timeout period expired."},
    {5010, "The object already exists."},
    {14109, "The command failed."},
};

}  // namespace

std::string osErrorText(std::uint32_t code) {
    // The rows are searched one by one, so their order does not matter while the numbers are
    // distinct; of two rows with the same number the first would win.
    for (const auto& [number, text] : kTexts)
        if (number == code) return std::string(text);
    // 987654 is in no row and becomes "Windows error 987654".
    return "Windows error " + std::to_string(code);
}

}  // namespace halvex::tunnel
