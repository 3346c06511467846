#pragma once
// Removes secrets and personal details from log and report text before it leaves the
// machine in a problem report. One rule table serves both sides: the service program
// redacts its own answer, the app redacts what it adds (and its log file), so the two can
// never disagree about what is a secret. No Qt and no system headers: both link it.
//
// Everything removed is replaced by a fixed marker that says what was there, so the text
// stays readable ("Endpoint = [address]:51820"). What is kept on purpose:
// - loopback, unspecified and multicast/reserved addresses, and the documentation ranges
//   (192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24, 2001:db8::/32), which tests and the
//   demo use;
// - the tunnel's own inner address class: IPv4 10.0.0.0/8 and IPv6 unique-local
//   fc00::/7, where providers hand out tunnel addresses; they say nothing about where
//   the user is;
// - a dotted number right after the word "version" or a "v" ("version 1.4.0.12",
//   "v1.4.0.12"), and times ("12:30:45"), which only look like addresses.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvex::redact {

inline constexpr std::string_view kKey = "[key]";
inline constexpr std::string_view kToken = "[token]";
inline constexpr std::string_view kPassword = "[password]";
inline constexpr std::string_view kAccount = "[account]";
inline constexpr std::string_view kEmail = "[email]";
inline constexpr std::string_view kAddress = "[address]";
inline constexpr std::string_view kMac = "[mac]";
inline constexpr std::string_view kId = "[id]";
inline constexpr std::string_view kHome = "[home]";
inline constexpr std::string_view kUser = "[user]";
// No marker is longer: a redacted text grows by at most this much per marker.
inline constexpr std::size_t kLongestMarker = 10;

// A value only the running program knows (the signed-in account's tokens and name, the
// user's home folder), removed wherever it appears.
struct KnownSecret {
    enum class Where {
        anywhere,       // every occurrence (tokens, home folder)
        wholeWord,      // not inside a longer word (an account name)
        pathComponent,  // only between path separators (the system user name)
    };
    std::string text;
    std::string_view marker;  // one of the k… constants above
    Where where = Where::anywhere;
};

class Redactor {
public:
    // Known secrets shorter than 3 characters are ignored as whole words and path
    // components (removing every "a" would leave nothing readable); tokens are long.
    explicit Redactor(std::vector<KnownSecret> known = {});

    // The text with every secret replaced by its marker. Never longer than the text
    // plus kLongestMarker per marker in the result.
    std::string apply(std::string_view text) const;

private:
    std::vector<KnownSecret> _known;
};

// The newest whole lines of `text` that fit in `maxBytes` (older lines are dropped and one
// line "[... N older lines left out]" says so, counted in the limit). A last line longer
// than the limit is cut to its end.
std::string keepNewestLines(std::string_view text, std::size_t maxBytes);

}  // namespace halvex::redact
