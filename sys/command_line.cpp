/*
 * Turns argument lists into single command-line strings and back. Quoting and splitting depend on
 * the same backslash rule: backslashes are special only in a run that ends at a double quote, so a
 * change to one side needs the matching change in the other. The splitter treats the program name
 * apart from the rest, with simpler rules.
 */
#include "sys/command_line.h"

namespace halvex::sys {

std::string quoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // One backslash before a quote becomes three: two stand for the original, the third
            // makes the quote literal.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote must not escape it.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string joinCommandLine(const std::vector<std::string>& arguments) {
    std::string out;
    for (const auto& argument : arguments) {
        // An empty first argument has already become a pair of quotes, so out is empty only before
        // the first argument.
        if (!out.empty()) out += ' ';
        out += quoteArgument(argument);
    }
    return out;
}

std::vector<std::string> splitCommandLine(const std::string& commandLine) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    const std::size_t n = commandLine.size();
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };

    // The program name: quotes only group.
    {
        std::string program;
        bool quoted = false;
        for (; i < n; ++i) {
            char c = commandLine[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (isBlank(c) && !quoted) {
                break;
            } else {
                program += c;
            }
        }
        // Only an empty string gives no arguments; one that starts with a blank gives an empty
        // program name.
        if (n == 0) return arguments;
        arguments.push_back(program);
    }

    while (true) {
        while (i < n && isBlank(commandLine[i])) ++i;
        if (i >= n) break;
        std::string argument;
        bool quoted = false;
        while (i < n) {
            char c = commandLine[i];
            if (c == '\\') {
                std::size_t backslashes = 0;
                while (i < n && commandLine[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                // With two backslashes one is kept and the quote is left for the next round, which
                // toggles quoted. With three, one is kept and the quote is added literally.
                if (i < n && commandLine[i] == '"') {
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    argument.append(backslashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                // A doubled quote inside quotes is a literal quote.
                if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (isBlank(c) && !quoted) break;
            argument += c;
            ++i;
        }
        // Added even when empty, so a bare pair of quotes survives as an empty argument.
        arguments.push_back(argument);
    }
    return arguments;
}

}  // namespace halvex::sys
