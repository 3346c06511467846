#pragma once
// The one function every fuzz target defines. libFuzzer calls it with generated inputs;
// the replay driver (replay_main.cpp) calls it with the files of a corpus, so every
// ordinary build checks that the kept inputs still pass.
//
// A target returns 0 and aborts (through FUZZ_CHECK) when a property it checks fails.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)
