#pragma once
// Secrets of every kind, as the tests of both problem-report paths plant them into logs,
// settings and a tunnel configuration, and the texts that must be gone afterwards.

#include <array>
#include <string_view>

namespace halvex::planted {

struct PlantedSecret {
    std::string_view what;
    std::string_view line;    // a line as a log or a file would hold it
    std::string_view secret;  // must not appear anywhere in a report
};

// The signed-in account and the user's system account of these tests.
inline constexpr std::string_view kPlantedAccount = "alice.w";
inline constexpr std::string_view kPlantedSystemUser = "alicew";
inline constexpr std::string_view kPlantedAccessToken = "at-Opaque-7Qm2Vx";
inline constexpr std::string_view kPlantedRefreshToken = "rt-Opaque-3Kd8Zp";

inline constexpr std::array<PlantedSecret, 14> kPlantedSecrets{{
    {"private key", "PrivateKey = BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY=",
     "BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY="},
    {"preshared key", "PresharedKey = ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A=",
     "ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A="},
    {"bearer token", "request failed: Authorization: Bearer q7Zp2Lx9Vb4Nc8Rt", "q7Zp2Lx9Vb4Nc8Rt"},
    {"refresh token in JSON", R"({"refresh_token":"r3fr3sh-S3cr3t"})", "r3fr3sh-S3cr3t"},
    {"password", R"(login {"username":"someone","password":"Tr0ub4dor&3 horse"})", "Tr0ub4dor&3"},
    {"e-mail", "contact alice.w@example.net about it", "alice.w@example.net"},
    {"public IPv4", "Endpoint = 93.184.216.34:51820", "93.184.216.34"},
    {"public IPv6", "route via 2a00:1450:4001:81b::200e", "2a00:1450:4001:81b::200e"},
    {"home network address", "gateway 192.168.178.1", "192.168.178.1"},
    {"MAC address", "adapter 3c:22:fb:4a:91:0e up", "3c:22:fb:4a:91:0e"},
    {"GUID", "interface {6B29FC40-CA47-1067-B31D-00DD010662DA}", "6B29FC40-CA47-1067-B31D-00DD010662DA"},
    {"home path", "caller /home/alicew/apps/halvex", "/home/alicew"},
    {"Windows profile path", R"(caller C:\Users\alicew\AppData\Local\Halvex\halvex.exe)", R"(\Users\alicew)"},
    {"JSON web token", "token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl",
     "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl"},
}};

}  // namespace halvex::planted
