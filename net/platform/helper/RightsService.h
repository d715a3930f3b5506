#pragma once

#include <cstddef>
#include <cstdint>

#include "net/platform/RightsRequest.h"
#include "net/platform/Socket.h"

// What the rights helper does for the window, and nothing else: checks one request and carries it out
// with the helper's capabilities. Keeps no state between requests.

// Checks and carries out one request of `size` bytes; a socket to hand over goes to `handOver`.
RightsReply answerRightsRequest(const std::uint8_t* data, std::size_t size, Socket& handOver);

// Serves the window on `channel` one request at a time, until the window's end closes (0) or the line
// fails (1).
int serveRightsRequests(int channel);
