#pragma once

#include <cstdlib>

// A broken property stops the fuzzer on the input that broke it, with the sanitizers' report.
inline void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}
