#pragma once
// Command lines in the Windows format: one string, arguments separated by blanks, quoted
// where needed. Service configurations store their command line this way on every system.

#include <string>
#include <vector>

namespace halvex::sys {

// One argument quoted so that splitCommandLine gives it back unchanged: left alone when
// it is non-empty and holds no blank, tab or double quote; otherwise in double quotes,
// with backslashes doubled where they precede a quote.
std::string quoteArgument(const std::string& argument);

// Arguments joined with blanks, each quoted by quoteArgument.
std::string joinCommandLine(const std::vector<std::string>& arguments);

// Splits a command line the way Windows programs read theirs: the program name ends at
// the first blank outside quotes (quotes there only group, backslashes are literal); in
// the other arguments 2n backslashes before a quote give n backslashes and a quote that
// groups, 2n+1 give n backslashes and a literal quote.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

}  // namespace halvex::sys
