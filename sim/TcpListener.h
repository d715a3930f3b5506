#pragma once

#include <cstdint>
#include <string>

#include "sim/UniqueFd.h"

// A TCP socket bound to an IPv4 address (SO_REUSEADDR), or the step that failed and why. The callers
// print their own messages.
struct TcpListener {
    enum class Step { none, address, socket, bind, listen };

    UniqueFd socket;              // valid only when failedAt is none
    std::uint16_t boundPort = 0;  // the port bound (useful with port 0); 0 until bind succeeded
    Step failedAt = Step::none;
    int error = 0;  // errno of the failed step (none for a bad address)
};

// Binds address:port and, when `listen` is true, listens with a backlog of 16. Left unlistened, the
// socket holds the port while the kernel refuses every connect to it.
TcpListener bindTcpListener(const std::string& address, std::uint16_t port, bool listen);
