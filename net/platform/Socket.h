#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// An IPv4 UDP address: `address` holds the four octets in network order (first octet in the lowest
// byte), `port` is in host order.
struct UdpEndpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    bool operator==(const UdpEndpoint&) const = default;
};

// A dotted IPv4 text in any of the classic forms ("10.0.0.1", "10.1", octal and hex parts); nothing for
// a malformed text, so that it is never mistaken for 255.255.255.255.
std::optional<std::uint32_t> parseIpv4(const std::string& text);

// Owns one socket descriptor and closes it exactly once.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int descriptor) : fd(descriptor) {}
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    void close();

  private:
    int fd = -1;
};

// An IPv4 UDP socket (close-on-exec); invalid on failure, errno tells why.
Socket openUdpSocket();

// A raw IPv4 socket for UDP: every UDP packet delivered to this host, IPv4 header first.
Socket openRawUdpSocket();

// Lets only IPv4 UDP packets from or to `port` into the raw socket's queue (a classic BPF receive
// filter) and locks the filter, so that whoever holds the socket later can neither remove nor replace
// it; what was queued before is dropped. False (errno) when the filter could not be set.
bool lockUdpPortFilter(int rawSocket, std::uint16_t port);

// Shuts the raw socket for sending: every later send of a packet whose IPv4 header the holder writes
// (IP_HDRINCL, and so any source address) fails with EPIPE, also after a connect; a send whose header
// the kernel writes still goes out, from the adapter's own address. False (errno) when it failed.
bool shutForSending(int rawSocket);

// Ties the socket to one interface (SO_BINDTODEVICE): it then sends through it and receives only what
// arrives there, broadcasts included, whatever address it is bound to. The first tie of a socket needs no
// privilege (since Linux 5.7); only changing it again needs CAP_NET_RAW.
bool tieToInterface(int socket, const std::string& interfaceName);

// SO_RCVTIMEO; a zero duration means "wait for ever" to the kernel, so callers pass at least 1 ms.
bool setReceiveTimeout(int socket, std::chrono::milliseconds timeout);

// Asks for a receive queue of `bytes`, beyond the system's ceiling where the process may (with
// CAP_NET_ADMIN, which the neighbour-cache clean-up needs anyway).
void enlargeReceiveBuffer(int socket, int bytes);

bool enableReuseAddress(int socket);

// Lets the socket send to broadcast addresses.
bool enableBroadcast(int socket);

bool bindIpv4(int socket, const UdpEndpoint& local);

// True when the whole datagram was handed to the network stack.
bool sendDatagram(int socket, const void* data, std::size_t length, const UdpEndpoint& destination);

// Waits at most `timeout` for one datagram (or raw packet); returns its length (0 for an empty one), or
// -1 when none came in time (errno EAGAIN) or the receive failed (errno tells why). Never writes past
// `capacity`; `sender`, when given, gets the source address.
std::int32_t receiveWithin(int socket, std::uint8_t* buffer, std::size_t capacity, UdpEndpoint* sender,
                           std::chrono::milliseconds timeout);
