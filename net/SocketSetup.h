#pragma once

#include <cstdint>

#include "net/Platform.h"

// The socket stack needs no start on Linux: startWinsock always succeeds and stopWinsock does nothing.
// Every socket user still pairs them, as on platforms that count the starts.
bool startWinsock();
void stopWinsock();

// Binds the socket to the four address bytes (network order) and the port. On failure writes
// "Error binding socket" to stderr and closes the socket; the result tells whether it is bound.
bool bindSocket(Socket& socket, std::uint16_t port, const std::uint8_t* ipBytes);
