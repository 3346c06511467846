#pragma once
// The manager's log: every line starts with the local date and time
// ("2006/01/02 15:04:05 ") and ends with a line feed. A message is always one line:
// control characters in it (a line feed in a caller's file name, say) are written as
// escapes, so no value can forge a line of its own.

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace halvex::svc {

class Logger {
public:
    explicit Logger(std::FILE* out = stderr) : _out(out) {}

    // Takes each whole line (prefix and line feed included), under the logger's lock.
    using Sink = std::function<void(const std::string& line)>;

    // Where later lines go (e.g. an opened log file); the logger does not own it.
    void setOutput(std::FILE* out);
    // Later lines go to `sink` instead (e.g. a log file that rotates by size).
    void setSink(Sink sink);
    // The clock of the prefix, for tests.
    void setClock(std::function<std::chrono::system_clock::time_point()> clock);

    void print(const std::string& message);

private:
    std::mutex _mutex;
    std::FILE* _out;
    Sink _sink;
    std::function<std::chrono::system_clock::time_point()> _clock = [] { return std::chrono::system_clock::now(); };
};

// Lets one line of a kind through per interval and counts the rest, so that a flood of
// the same event (a client that connects again and again and sends nothing) cannot fill
// the log. The line after a quiet stretch tells how many were held back.
class LogThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit LogThrottle(std::chrono::milliseconds interval, Clock clock = std::chrono::steady_clock::now);

    void print(Logger& log, const std::string& message);

private:
    std::mutex _mutex;
    std::chrono::milliseconds _interval;
    Clock _clock;
    std::optional<std::chrono::steady_clock::time_point> _lastPrinted;
    std::size_t _heldBack = 0;
};

// `text` with every control character written as an escape: \n, \r, \t, or \xNN.
std::string escapeControls(std::string_view text);

// "YYYY/MM/DD HH:MM:SS " for a local time.
std::string logPrefix(std::chrono::system_clock::time_point when);

}  // namespace halvex::svc
