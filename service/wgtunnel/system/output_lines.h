#pragma once
// A script's output, cut into lines as it arrives: each complete line goes out without its
// "\n" or "\r\n"; finish() hands out a last line that has no line break.

#include <cstddef>
#include <functional>
#include <string>

namespace halvex::tunnel {

class OutputLines {
public:
    explicit OutputLines(const std::function<void(const std::string&)>& output) : _output(output) {}

    void add(const char* data, std::size_t size) {
        _pending.append(data, size);
        for (std::size_t end; (end = _pending.find('\n')) != std::string::npos;) {
            std::string line = _pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            _output(line);
            _pending.erase(0, end + 1);
        }
    }
    void finish() {
        if (!_pending.empty()) _output(_pending);
        _pending.clear();
    }

private:
    const std::function<void(const std::string&)>& _output;
    std::string _pending;
};

}  // namespace halvex::tunnel
