#pragma once
// The program's command line.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sys/error.h"

namespace halvex::demo {

struct CommandLine {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string basePath = "/api";
    std::string dataFile;  // empty: the built-in data
    std::string publicUrl;
    std::chrono::milliseconds tokenTtl = std::chrono::hours(1);
    std::chrono::milliseconds refreshTtl = std::chrono::hours(24 * 30);
    std::string certFile;
    std::string keyFile;
    std::string wgInterface;  // set: tunnels go to this local WireGuard interface
    std::string wgEndpoint;
    std::string wgPublicKey;
    std::string wgCommand = "wg";
    std::string linuxPackage;  // a .deb served as the Linux update of every release
    bool quiet = false;
    bool help = false;
    bool printDefaultData = false;
};

// Reads the arguments after the program name; checks that the options fit together.
Result<CommandLine> parseCommandLine(const std::vector<std::string>& args);

// "3600" (seconds), "90s", "250ms", "5m", "2h"; must be above zero.
Result<std::chrono::milliseconds> parseDuration(const std::string& text);

const char* usageText();

}  // namespace halvex::demo
