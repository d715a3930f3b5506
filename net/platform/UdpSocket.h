#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/platform/Socket.h"

// The dotted text for the window's and the tests' settings: parseIpv4, with 255.255.255.255 standing
// for a malformed text.
std::uint32_t ipv4FromText(const std::string& text);

// One IPv4 datagram socket with the calls the firmware transfer needs; the owned Socket closes it
// exactly once.
class UdpSocket {
  public:
    UdpSocket();  // opens the socket; valid() tells whether that worked

    bool valid() const { return socket.valid(); }
    void close() { socket.close(); }

    bool setReuseAddress();
    bool setBroadcast();
    bool setNonBlocking();
    // Receives and sends only through the named interface (no privilege needed for the first tie).
    bool bindToDevice(const std::string& interfaceName);
    bool bind(const UdpEndpoint& local);
    // The bound port (useful after binding port 0); 0 when unknown.
    std::uint16_t localPort() const;

    // True when the whole datagram was handed to the network stack.
    bool sendTo(const std::uint8_t* data, std::size_t length, const UdpEndpoint& destination);

    // Waits at most `timeout` for one datagram; returns its length (0 for an empty one), or -1 when
    // none came in time or the receive failed. Never writes past `capacity`.
    std::int32_t receiveFrom(std::uint8_t* buffer, std::size_t capacity, UdpEndpoint& sender,
                             std::chrono::milliseconds timeout);

  private:
    int handle() const { return socket.get(); }

    Socket socket;
};
