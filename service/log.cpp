/*
 * Turns messages into single timestamped lines and hands each one to a sink or a FILE.
 * Logger::print builds and delivers the line under one lock, which the setters also take, so lines
 * from several threads do not mix and a change of output falls between lines. LogThrottle stands
 * in front of a Logger, with a lock of its own for its clock reading and counter.
 */
#include "service/log.h"

#include <ctime>
#include <utility>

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

std::string escapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Unsigned, so bytes from 0x80 up, such as those of UTF-8 text, count as printable; as a
        // negative char they would compare below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
            continue;
        }
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        }
        }
    }
    return out;
}

void Logger::setOutput(std::FILE* out) {
    std::lock_guard lock(_mutex);
    _out = out;
    // print prefers a sink over the file, so an earlier sink has to go before the file receives
    // anything.
    _sink = nullptr;
}

void Logger::setSink(Sink sink) {
    std::lock_guard lock(_mutex);
    _sink = std::move(sink);
}

void Logger::setClock(std::function<std::chrono::system_clock::time_point()> clock) {
    std::lock_guard lock(_mutex);
    _clock = std::move(clock);
}

void Logger::print(const std::string& message) {
    std::lock_guard lock(_mutex);
    std::string line = logPrefix(_clock()) + escapeControls(message) + "\n";
    if (_sink) {
        // The sink runs with _mutex held, so it must not call back into this logger.
        _sink(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), _out);
    std::fflush(_out);
}

LogThrottle::LogThrottle(std::chrono::milliseconds interval, Clock clock)
    : _interval(interval), _clock(std::move(clock)) {}

void LogThrottle::print(Logger& log, const std::string& message) {
    std::unique_lock lock(_mutex);
    auto now = _clock();
    if (_lastPrinted && now - *_lastPrinted < _interval) {
        ++_heldBack;
        return;
    }
    std::size_t heldBack = std::exchange(_heldBack, 0);
    _lastPrinted = now;
    // The counters are settled by now; unlocking first keeps slow output from holding up callers
    // whose message is merely counted.
    lock.unlock();
    if (heldBack == 0) log.print(message);
    else log.print(message + " (and " + std::to_string(heldBack) + " more like it since the last such line)");
}

}  // namespace halvex::svc
