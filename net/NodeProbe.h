#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// The local end of the probe (any address, port 5142, tied to the interface that holds the local
// address) could not be set up: the port is taken, or the local address belongs to no interface.
class SocketBindError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Broadcasts the one byte 0x01 from port 5142 of the adapter that holds `localAddress` and waits for
// any datagram whose sender's address text equals `sensorAddress`. Each receive waits up to the
// time-out, and the time-out is checked between receives, so a probe that keeps hearing other senders
// may last up to about twice the time-out. A time-out of 0 gives false at once (the byte is still sent).
// Throws SocketBindError when the local end cannot be bound; send or receive failures give false.
bool pingNode(std::string sensorAddress, std::string localAddress, std::uint32_t timeoutMs);
