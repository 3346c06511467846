/*
 * Translates between the wire's JSON lines and the service's records. Decoding checks the raw
 * bytes, parses them, then hands each known key to a reader for its type; the first reader that
 * refuses ends the whole request with the same error. Readers leave their output untouched on
 * null, which is how a field keeps its default. Encoding turns a reply object into one line.
 */
#include "service/protocol.h"

#include <limits>

namespace halvex::svc {
namespace {

using nlohmann::json;

// Each reader accepts null as "absent" and refuses any other JSON type than its own.
bool readString(const json& value, std::string& out) {
    if (value.is_null()) return true;
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

bool readStrings(const json& value, std::vector<std::string>& out) {
    if (value.is_null()) return true;
    if (!value.is_array()) return false;
    out.clear();
    for (const auto& element : value) {
        std::string text;
        // A null element passes and leaves `text` empty, so ["a", null] becomes two entries, the
        // second one empty.
        if (!readString(element, text)) return false;
        out.push_back(std::move(text));
    }
    return true;
}

bool readInteger(const json& value, std::int64_t& out) {
    if (value.is_null()) return true;
    // The JSON library stores non-negative integers as unsigned, so these are tested first;
    // negative ones reach the signed branch below.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        // 9223372036854775807 is the largest value accepted; one more would turn negative in the
        // cast.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(n);
        return true;
    }
    if (!value.is_number_integer()) return false;  // fractions and exponents included
    out = value.get<std::int64_t>();
    return true;
}

// The optional keeps three answers apart: true, false, and not given.
bool readBool(const json& value, std::optional<bool>& out) {
    if (value.is_null()) return true;
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
}

}  // namespace

Result<Request> decodeRequest(std::string_view line) {
    // The JSON reader takes a NUL byte for the end of its input, so `{"op":"hello"}\0...`
    // would pass; JSON text never holds one (in a string it must be escaped).
    if (line.find('\0') != std::string_view::npos) return Error(kBadRequest);
    // With exceptions off, bad syntax or text after the object yields a discarded value instead of
    // a throw. White space around the object, such as the closing line feed, is accepted.
    json document = json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) return Error(kBadRequest);

    Request request;
    bool good = true;
    // An unknown key leaves `good` true, because a false one has already returned. A missing "op"
    // is no error here: it stays empty.
    for (const auto& [key, value] : document.items()) {
        if (key == "op") good = readString(value, request.op);
        else if (key == "address") good = readString(value, request.address);
        else if (key == "dns") good = readStrings(value, request.dns);
        else if (key == "mtu") good = readInteger(value, request.mtu);
        else if (key == "peerPublicKey") good = readString(value, request.peerPublicKey);
        else if (key == "endpoint") good = readString(value, request.endpoint);
        else if (key == "allowedIps") good = readStrings(value, request.allowedIps);
        else if (key == "persistentKeepalive") good = readInteger(value, request.keepalive);
        else if (key == "enabled") good = readBool(value, request.enabled);
        else if (key == "apiHost") good = readString(value, request.apiHost);
        else if (key == "apiPort") good = readInteger(value, request.apiPort);
        if (!good) return Error(kBadRequest);
    }
    return request;
}

std::string encodeResponse(const Response& response) {
    // The indent of -1 keeps the JSON on one line and line feeds inside strings are escaped, so
    // the one added here is the only one and can mark the end.
    return response.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

Response okResponse() { return Response{{"ok", true}}; }

// errorResponse("bad_request", "bad request") is sent as {"code":"bad_request","error":"bad
// request","ok":false}.
Response errorResponse(const char* code, const std::string& text) {
    return Response{{"ok", false}, {"code", code}, {"error", text}};
}

}  // namespace halvex::svc
