#pragma once
// Durations in log lines, written the short way: "1h2m3.5s", "2.25s", "350ms", "0s".

#include <chrono>
#include <string>

namespace halvex::tunnel {

std::string durationText(std::chrono::milliseconds duration);

}  // namespace halvex::tunnel
