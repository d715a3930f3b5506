#pragma once

#include <chrono>
#include <string>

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

// Ties the socket to one interface (SO_BINDTODEVICE): it then sends through it and receives only what
// arrives there, broadcasts included, whatever address it is bound to. The first tie of a socket needs no
// privilege (since Linux 5.7); only changing it again needs CAP_NET_RAW.
bool tieToInterface(int socket, const std::string& interfaceName);

// SO_RCVTIMEO; a zero duration means "wait for ever" to the kernel, so callers pass at least 1 ms.
bool setReceiveTimeout(int socket, std::chrono::milliseconds timeout);

// Asks for a receive queue of `bytes`, beyond the system's ceiling where the process may (with
// CAP_NET_ADMIN, which the neighbour-cache clean-up needs anyway).
void enlargeReceiveBuffer(int socket, int bytes);
