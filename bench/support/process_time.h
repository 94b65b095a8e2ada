#pragma once

#include <chrono>
#include <sys/resource.h>

namespace palisade::bench_support {

// CPU seconds this process has used, user and system together: what a wait costs beside its length.
inline double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Monotonic wall-clock seconds.
inline double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace palisade::bench_support
