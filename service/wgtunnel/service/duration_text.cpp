/*
 * Splits a millisecond count into hours, minutes, seconds and a fraction, and leaves out leading
 * units that are zero.
 */
#include "service/wgtunnel/service/duration_text.h"

namespace halvex::tunnel {

std::string durationText(std::chrono::milliseconds duration) {
    long long ms = duration.count();
    if (ms == 0) return "0s";
    std::string sign = ms < 0 ? "-" : "";
    if (ms < 0) ms = -ms;
    if (ms < 1000) return sign + std::to_string(ms) + "ms";
    long long hours = ms / 3600000, minutes = ms / 60000 % 60, seconds = ms / 1000 % 60, rest = ms % 1000;
    std::string text = sign;
    if (hours) text += std::to_string(hours) + "h";
    if (hours || minutes) text += std::to_string(minutes) + "m";
    text += std::to_string(seconds);
    if (rest) {
        // Adding 1000 keeps the leading zeros: a rest of 50 gives "1050", then "050", then "05",
        // so 1050 ms reads "1.05s".
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + "s";
}

}  // namespace halvex::tunnel
