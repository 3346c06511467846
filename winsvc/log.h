#pragma once
// The manager's log: every line starts with the local date and time
// ("2006/01/02 15:04:05 ") and ends with a line feed.

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace halvex::svc {

class Logger {
public:
    explicit Logger(std::FILE* out = stderr) : _out(out) {}

    // Where later lines go (e.g. an opened log file); the logger does not own it.
    void setOutput(std::FILE* out);
    // The clock of the prefix, for tests.
    void setClock(std::function<std::chrono::system_clock::time_point()> clock);

    void print(const std::string& message);

private:
    std::mutex _mutex;
    std::FILE* _out;
    std::function<std::chrono::system_clock::time_point()> _clock = [] { return std::chrono::system_clock::now(); };
};

// "YYYY/MM/DD HH:MM:SS " for a local time.
std::string logPrefix(std::chrono::system_clock::time_point when);

}  // namespace halvex::svc
