/*
 * Keeps log lines in a file of fixed-size slots, where new entries overwrite the oldest. A 16-byte
 * header is followed by slots holding an 8-byte sequence number, an 8-byte time, a 4-byte text
 * length and the text. Sequence numbers start at 1 and decide both the slot of an entry and the
 * order in which parse() returns entries. open() continues a matching file from its highest
 * number, and read() loads a file through a handle of its own.
 */
#include "service/wgtunnel/service/ring_log.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>

namespace halvex::tunnel {
namespace {

constexpr char kMagic[4] = {'H', 'X', 'R', 'L'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kRecordHeaderSize = 20;

void putU32(unsigned char* at, std::uint32_t v) {
    // Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
void putU64(unsigned char* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t getU32(const unsigned char* at) {
    std::uint32_t v = 0;
    // Starts at the highest byte, the last one stored, to undo putU32().
    for (int i = 3; i >= 0; --i) v = v << 8 | at[i];
    return v;
}
std::uint64_t getU64(const unsigned char* at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | at[i];
    return v;
}

std::array<unsigned char, kHeaderSize> header(std::uint32_t slotCount) {
    std::array<unsigned char, kHeaderSize> h{};
    std::memcpy(h.data(), kMagic, 4);
    putU32(h.data() + 4, kVersion);
    // The slot size is stored so that parse() can reject a file whose records would lie at other
    // offsets.
    putU32(h.data() + 8, RingLog::kSlotSize);
    putU32(h.data() + 12, slotCount);
    return h;
}

// The text as a record holds it: no line breaks, cut on a character boundary.
std::string recordText(const std::string& line) {
    std::string text = line;
    // Each entry stays on one line when it is printed.
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::size_t limit = RingLog::kSlotSize - kRecordHeaderSize;
    if (text.size() > limit) {
        // text[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut
        // moves back, so a two-byte character straddling the limit is dropped whole.
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    return text;
}

std::int64_t unixNanos(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The entries of a whole file image; an error when its header is not ours.
Result<std::vector<RingLog::Entry>> parse(const std::vector<unsigned char>& image) {
    if (image.size() < kHeaderSize || std::memcmp(image.data(), kMagic, 4) != 0 ||
        getU32(image.data() + 4) != kVersion || getU32(image.data() + 8) != RingLog::kSlotSize)
        return Error("not a tunnel log file");
    std::uint32_t slots = getU32(image.data() + 12);
    std::vector<RingLog::Entry> entries;
    for (std::uint32_t i = 0; i < slots; ++i) {
        std::size_t at = kHeaderSize + std::size_t(i) * RingLog::kSlotSize;
        // The file grows as slots are first used, so it may end well before the slot count in its
        // header.
        if (at + kRecordHeaderSize > image.size()) break;
        const unsigned char* record = image.data() + at;
        std::uint64_t sequence = getU64(record);
        std::uint32_t length = getU32(record + 16);
        // Sequence 0 marks a slot that holds no entry. The length is checked against both the slot
        // and the image before any text is copied, and a bad record is skipped without losing the
        // others.
        if (sequence == 0 || length > RingLog::kSlotSize - kRecordHeaderSize ||
            at + kRecordHeaderSize + length > image.size())
            continue;
        RingLog::Entry e;
        e.sequence = sequence;
        e.time = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(static_cast<std::int64_t>(getU64(record + 8)))));
        e.text.assign(reinterpret_cast<const char*>(record + kRecordHeaderSize), length);
        entries.push_back(std::move(e));
    }
    // Slot order is not age order once the ring has wrapped: with 4 slots and 6 writes the slots
    // hold 5, 6, 3, 4. open() also relies on the last entry having the highest number.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
    return entries;
}

std::vector<unsigned char> fileImage(std::FILE* file) {
    std::vector<unsigned char> image;
    std::rewind(file);
    unsigned char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) image.insert(image.end(), buffer, buffer + n);
    return image;
}

}  // namespace

RingLog::RingLog(std::FILE* file, std::uint32_t slotCount, std::uint64_t nextSequence)
    : _file(file), _slotCount(slotCount), _next(nextSequence) {}

// The log owns the handle that open() passed in.
RingLog::~RingLog() { std::fclose(_file); }

Result<std::unique_ptr<RingLog>> RingLog::open(const std::filesystem::path& path, std::uint32_t slotCount) {
    std::uint64_t next = 1;
    std::FILE* file = std::fopen(path.string().c_str(), "r+b");
    if (file) {
        // An existing log of the same shape is continued; anything else is started afresh.
        std::vector<unsigned char> image = fileImage(file);
        auto entries = parse(image);
        // The slot count must match as well, since it decides which slot a sequence number belongs
        // to.
        if (entries && getU32(image.data() + 12) == slotCount) {
            if (!entries->empty()) next = entries->back().sequence + 1;
        } else {
            std::fclose(file);
            file = nullptr;
        }
    }
    if (!file) {
        // This mode empties an existing file, so the old entries are gone.
        file = std::fopen(path.string().c_str(), "w+b");
        if (!file) return Error("unable to open log file " + path.string() + ": " + std::strerror(errno));
        auto h = header(slotCount);
        // Flushed at once, so that even a log without entries has a header read() accepts.
        if (std::fwrite(h.data(), 1, h.size(), file) != h.size() || std::fflush(file) != 0) {
            std::fclose(file);
            return Error("unable to write log file " + path.string());
        }
    }
    return std::unique_ptr<RingLog>(new RingLog(file, slotCount, next));
}

void RingLog::write(const std::string& line) { write(line, std::chrono::system_clock::now()); }

void RingLog::write(const std::string& line, std::chrono::system_clock::time_point time) {
    std::string text = recordText(line);
    // Zero-filled and written at full size, so nothing of a longer, older text remains in the
    // slot.
    std::array<unsigned char, kSlotSize> record{};
    std::lock_guard lock(_mutex);
    putU64(record.data(), _next);
    putU64(record.data() + 8, static_cast<std::uint64_t>(unixNanos(time)));
    putU32(record.data() + 16, static_cast<std::uint32_t>(text.size()));
    std::memcpy(record.data() + kRecordHeaderSize, text.data(), text.size());
    // With 4 slots, sequence 6 goes to slot (6 - 1) % 4 = 1, which starts at 16 + kSlotSize. The
    // slot count must not be 0.
    long offset = static_cast<long>(kHeaderSize + ((_next - 1) % _slotCount) * kSlotSize);
    // The seek is also needed because open() may have just read from this stream, and C requires
    // repositioning between reading and writing.
    if (std::fseek(_file, offset, SEEK_SET) != 0) return;
    if (std::fwrite(record.data(), 1, record.size(), _file) != record.size()) return;
    std::fflush(_file);
    // Reached only after a complete write. After a failed one, the next line uses the same number
    // and slot.
    ++_next;
}

Result<std::vector<RingLog::Entry>> RingLog::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error("unable to open " + path.string() + ": " + std::strerror(errno));
    std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto entries = parse(image);
    // The path is added here because parse() sees only bytes.
    if (!entries) return Error(path.string() + ": " + entries.error().message());
    return entries;
}

std::string RingLog::format(const Entry& entry) {
    using namespace std::chrono;
    // floor rounds towards the past, so times before 1970 also get the right day and a clock value
    // that is not negative. The result is in UTC.
    auto micros = floor<microseconds>(entry.time);
    auto day = floor<days>(micros);
    year_month_day date{day};
    hh_mm_ss clock{micros - day};
    char text[48];
    // The fraction is padded to six digits: 42 microseconds print as .000042. With a four-digit
    // year the prefix takes 28 characters of the buffer.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d.%06lld: ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<long long>(clock.subseconds().count()));
    return text + entry.text;
}

}  // namespace halvex::tunnel
