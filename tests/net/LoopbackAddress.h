#pragma once

#include <unistd.h>

#include <atomic>
#include <string>

// A loopback address of its own for each peer a test starts, derived from the process id and a counter,
// so that test processes run in parallel on the same port without meeting. 127.0.x.x is left to others.
inline std::string uniqueLoopbackAddress() {
    static std::atomic<unsigned> counter{0};
    const unsigned key = static_cast<unsigned>(::getpid()) * 16u + counter.fetch_add(1) % 16u;
    const unsigned a = 1u + (key / (254u * 256u)) % 254u;
    const unsigned b = (key / 254u) % 256u;
    const unsigned c = 1u + key % 254u;
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}
