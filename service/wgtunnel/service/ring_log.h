#pragma once
// The tunnel's log: a file of fixed size that keeps the latest lines, written by the
// tunnel service and read back by `halvex-service log`.
//
// File layout (all numbers little-endian):
//
//   header, 16 bytes
//     0  magic      4 bytes  "HXRL"
//     4  version    u32      1
//     8  slotSize   u32      bytes per record (kSlotSize)
//    12  slotCount  u32      records in the file (kSlotCount)
//   records, slotCount × slotSize bytes; record i starts at 16 + i × slotSize
//     0  sequence   u64      1, 2, 3… in writing order; 0 = never written
//     8  time       i64      nanoseconds since 1970-01-01 UTC
//    16  length     u32      bytes of text that follow (at most slotSize − 20)
//    20  text       UTF-8, no line break, zero padding to the end of the record
//
// Line n goes to record (n − 1) mod slotCount, so the file never grows beyond
// 16 + slotCount × slotSize bytes (1 MiB + 16) and the oldest lines are overwritten first.
// A longer line is cut at the record's end (on a UTF-8 character boundary). A reader sorts
// the written records by sequence; a writer that opens an existing file continues after
// the highest sequence in it. A file with another header is started afresh.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sys/error.h"

namespace halvex::tunnel {

// One line of the log, as it is handed to the writer.
using LogLine = std::function<void(const std::string&)>;

class RingLog {
public:
    static constexpr std::uint32_t kSlotSize = 512;
    static constexpr std::uint32_t kSlotCount = 2048;

    struct Entry {
        std::uint64_t sequence = 0;
        std::chrono::system_clock::time_point time;
        std::string text;
    };

    // Opens or creates the log file (its folder must exist).
    static Result<std::unique_ptr<RingLog>> open(const std::filesystem::path& path,
                                                 std::uint32_t slotCount = kSlotCount);
    ~RingLog();
    RingLog(const RingLog&) = delete;
    RingLog& operator=(const RingLog&) = delete;

    // Appends one line; line breaks inside it become spaces. Thread-safe. A failed write
    // is dropped: the log must never stop the tunnel.
    void write(const std::string& line);
    // Appends one line with this time (tests, driver messages with their own time).
    void write(const std::string& line, std::chrono::system_clock::time_point time);

    // The lines of a log file, oldest first.
    static Result<std::vector<Entry>> read(const std::filesystem::path& path);
    // "2006-01-02 15:04:05.000000: text" in UTC.
    static std::string format(const Entry& entry);

private:
    RingLog(std::FILE* file, std::uint32_t slotCount, std::uint64_t nextSequence);

    std::mutex _mutex;
    std::FILE* _file;
    std::uint32_t _slotCount;
    std::uint64_t _next;
};

}  // namespace halvex::tunnel
