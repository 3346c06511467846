/*
 * Writes log lines with a local time prefix to a C stream. The logger's mutex covers reading the
 * clock, writing and flushing, so lines from several threads keep their order and setOutput cannot
 * swap the stream in the middle of one.
 */
#include "winsvc/log.h"

#include <ctime>

namespace halvex::svc {

std::string logPrefix(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    {
        // std::localtime shares one buffer between callers.
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        local = *std::localtime(&seconds);
    }
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
    return buffer;
}

void Logger::setOutput(std::FILE* out) {
    std::lock_guard lock(_mutex);
    _out = out;
}

void Logger::setClock(std::function<std::chrono::system_clock::time_point()> clock) {
    std::lock_guard lock(_mutex);
    _clock = std::move(clock);
}

void Logger::print(const std::string& message) {
    std::lock_guard lock(_mutex);
    std::string line = logPrefix(_clock()) + message + "\n";
    std::fwrite(line.data(), 1, line.size(), _out);
    // Flushed per line, so a crash loses no line already printed.
    std::fflush(_out);
}

}  // namespace halvex::svc
