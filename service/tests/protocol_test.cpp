/*
 * Checks the service's request protocol without a socket: decodeRequest turns one line of JSON
 * into a Request, handle passes it to the matching function in Operations, and encodeResponse
 * turns the Response into one line again. Expected replies are compared as exact text, so key
 * order, spacing and the final line feed are part of what is fixed here.
 */
#include <gtest/gtest.h>

#include "service/operations.h"
#include "service/protocol.h"

using namespace halvex::svc;

TEST(DecodeRequest, ReadsEveryField) {
    // The adjacent literals join into one line ending in a line feed. The unknown key extra holds
    // nested values to show that it is skipped whatever its content, and persistentKeepalive is
    // read into the field keepalive.
    auto request = decodeRequest(
        R"({"op":"connect","address":"10.0.0.2/32","dns":["1.1.1.1","9.9.9.9"],"mtu":1380,)"
        R"("peerPublicKey":"k=","endpoint":"vpn.example:51820","allowedIps":["0.0.0.0/0"],)"
        R"("persistentKeepalive":25,"extra":{"ignored":[1,2]}})"
        "\n");
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(request->op, "connect");
    EXPECT_EQ(request->address, "10.0.0.2/32");
    EXPECT_EQ(request->dns, (std::vector<std::string>{"1.1.1.1", "9.9.9.9"}));
    EXPECT_EQ(request->mtu, 1380);
    EXPECT_EQ(request->peerPublicKey, "k=");
    EXPECT_EQ(request->endpoint, "vpn.example:51820");
    EXPECT_EQ(request->allowedIps, (std::vector<std::string>{"0.0.0.0/0"}));
    EXPECT_EQ(request->keepalive, 25);
}

TEST(DecodeRequest, AbsentAndNullKeysTakeZeroValues) {
    // The first line omits the keys and the second sets them to null; both must decode alike.
    for (const char* line : {R"({"op":"stats"})", R"({"op":"stats","mtu":null,"dns":null,"address":null})"}) {
        auto request = decodeRequest(line);
        ASSERT_TRUE(request.ok()) << line;
        EXPECT_EQ(request->mtu, 0);
        EXPECT_TRUE(request->dns.empty());
        EXPECT_TRUE(request->address.empty());
    }
}

TEST(DecodeRequest, WrongTypesAndBrokenTextAreBad) {
    using namespace std::string_view_literals;
    // Numbers must be written as integers in range: 1e3 is refused although it equals 1000, and
    // 18446744073709551615 is the largest unsigned 64-bit value. The sv suffix keeps the zero
    // bytes inside the literals; without it the view would end at the first one, and the line
    // followed by garbage would look like a valid hello.
    const std::string_view bad[] = {
        R"({"op":"connect","mtu":"x"})",
        R"({"op":"connect","mtu":1420.5})",
        R"({"op":"connect","mtu":1e3})",
        R"({"op":"connect","mtu":18446744073709551615})",
        R"({"op":"connect","persistentKeepalive":true})",
        R"({"op":7})",
        R"({"op":"connect","dns":"1.1.1.1"})",
        R"({"op":"connect","allowedIps":[1]})",
        R"({"op":"connect","address":["10.0.0.2/32"]})",
        R"(["op","hello"])",
        R"("hello")",
        R"({"op":"hello"} trailing)",
        R"({"op":"hello")",
        "",
        "\xff\xfe",
        "{\"op\":\"hello\"}\0garbage"sv,
        "{\"op\":\"hello\"}\0\n"sv,
        "{\"op\":\"hel\0lo\"}"sv,
    };
    for (std::string_view line : bad) {
        auto request = decodeRequest(line);
        ASSERT_FALSE(request.ok()) << line;
        EXPECT_EQ(request.error().message(), "bad request");
    }
}

TEST(EncodeResponse, CompactSortedWithLineFeed) {
    // The keys are given out of order so that the sorting shows. The handshake time does not fit
    // in 32 bits and must come out as plain digits.
    Response reply{{"up", true}, {"ok", true}, {"tx", 20}, {"rx", 10}, {"handshakeMs", 1700000000000}};
    EXPECT_EQ(encodeResponse(reply), R"({"handshakeMs":1700000000000,"ok":true,"rx":10,"tx":20,"up":true})"
                                     "\n");
    EXPECT_EQ(encodeResponse(errorResponse(code::kNotAllowed, "not allowed")), "{\"code\":\"not_allowed\",\"error\":\"not allowed\",\"ok\":false}\n");
    // Text that is not UTF-8 never makes the encoder throw.
    EXPECT_NO_THROW(encodeResponse(errorResponse(code::kInternal, "bad \xff byte")));
}

TEST(Handle, HelloUnknownAndMissingOperations) {
    // No function is set, yet hello is still answered, since handle needs none for it.
    Operations none;
    Caller caller;
    auto reply = [&](const std::string& op) {
        Request request;
        request.op = op;
        return encodeResponse(handle(none, caller, request));
    };
    EXPECT_EQ(reply("hello"), "{\"ok\":true,\"version\":\"1.0.0\"}\n");
    // Operation names are case-sensitive, and an empty one counts as unknown.
    for (const char* op : {"HELLO", "Hello", "", "reboot"})
        EXPECT_EQ(reply(op), "{\"code\":\"bad_request\",\"error\":\"unknown request\",\"ok\":false}\n") << op;
    // A known name without a function gets a different code, unavailable, and the message repeats
    // the name.
    for (const char* op : {"publicKey", "connect", "disconnect", "forget", "stats"})
        EXPECT_EQ(reply(op), std::string("{\"code\":\"unavailable\",\"error\":\"") + op + " is not available yet\",\"ok\":false}\n");
}

TEST(Handle, RoutesEachOperationToItsFunction) {
    std::vector<std::string> seen;
    // Builds a function that notes its name and the caller's pid. The name is captured by value
    // because the returned function outlives this call.
    auto record = [&seen](const char* name) {
        return [&seen, name](const Caller& caller, const Request&) {
            seen.push_back(std::string(name) + ":" + std::to_string(caller.pid));
            return okResponse();
        };
    };
    // Filled by position, so the order must match the fields of Operations; a swap would show as a
    // wrong name in seen.
    Operations operations{record("publicKey"), record("connect"), record("disconnect"), record("forget"),
                          record("stats")};
    Caller caller{42, "x", "S-1-22-1-0", true};
    for (const char* op : {"publicKey", "connect", "disconnect", "forget", "stats"}) {
        Request request;
        request.op = op;
        EXPECT_EQ(handle(operations, caller, request), okResponse());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"publicKey:42", "connect:42", "disconnect:42", "forget:42", "stats:42"}));

    // A failing operation still yields a reply.
    operations.stats = [](const Caller&, const Request&) -> Response { throw std::runtime_error("driver gone"); };
    Request stats;
    stats.op = "stats";
    // The exception's text becomes the error message of the reply.
    EXPECT_EQ(handle(operations, caller, stats), errorResponse(code::kInternal, "driver gone"));
}
