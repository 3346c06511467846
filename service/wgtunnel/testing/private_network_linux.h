#pragma once
// For tests that change the system's network: gives the test program a network namespace
// and a mount namespace of its own before any test runs (see private_network_main_linux.cpp),
// so interfaces, routes, rules and firewall tables it makes vanish with the process, however
// it ends, and the machine's own network is never touched.

#include <string>

namespace halvex::testing {

// Empty when the program runs in a private network; else why not (not root, no namespaces),
// for GTEST_SKIP.
const std::string& privateNetworkUnavailable();

}  // namespace halvex::testing

// In a test body: skips with a clear message unless the private network exists.
#define HALVEX_REQUIRE_PRIVATE_NETWORK()                                                        \
    do {                                                                                        \
        if (!::halvex::testing::privateNetworkUnavailable().empty())                            \
            GTEST_SKIP() << ::halvex::testing::privateNetworkUnavailable();                     \
    } while (false)
