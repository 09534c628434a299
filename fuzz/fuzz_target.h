// Every fuzz target defines this one entry point. libFuzzer calls it with
// generated inputs; replay_main.cpp calls it with the saved corpus. A target
// returns normally for any input it handles; a crash, a sanitizer report or an
// escaping exception is the fault being looked for, and `fuzz_check` failing
// is a broken property of the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

#define fuzz_check(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)
