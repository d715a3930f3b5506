#include "net/platform/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool setBlocking(int socket, bool blocking) {
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0) return false;
    return ::fcntl(socket, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// Waits until the non-blocking connect has finished or the deadline has passed.
bool awaitConnect(int socket, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{socket, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        int error = 0;
        socklen_t size = sizeof error;
        return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
}

}  // namespace

int createTcpSocket() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return invalidSocket;
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

bool connectTcpSocket(int socket, const std::string& address, std::int32_t port,
                      std::chrono::milliseconds bound) {
    in_addr host{};
    // inet_aton takes the same forms as inet_addr but tells a malformed text from 255.255.255.255.
    if (socket < 0 || port < 0 || port > 0xFFFF || ::inet_aton(address.c_str(), &host) == 0) return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr = host;

    const auto deadline = std::chrono::steady_clock::now() + bound;
    if (!setBlocking(socket, false)) return false;
    bool connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    if (!connected && (errno == EINPROGRESS || errno == EINTR)) connected = awaitConnect(socket, deadline);
    return setBlocking(socket, true) && connected;
}

long sendOnce(int socket, const std::uint8_t* bytes, std::size_t length) {
    return static_cast<long>(::send(socket, bytes, length, MSG_NOSIGNAL));
}

long receiveOnce(int socket, std::uint8_t* buffer, std::size_t capacity, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        timeval limit{};
        limit.tv_sec = static_cast<time_t>(left.count() / 1000000);
        limit.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
        if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return -1;
        const ssize_t received = ::recv(socket, buffer, capacity, 0);
        // A signal cuts the wait short; wait on for what is left of it.
        if (received < 0 && errno == EINTR) continue;
        return static_cast<long>(received);
    }
}

void closeTcpSocket(int socket) {
    if (socket >= 0) ::close(socket);
}
