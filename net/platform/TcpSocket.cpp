#include "net/platform/TcpSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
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

Socket openTcpSocket() {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (socket.valid()) ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

bool connectTcpSocket(int socket, const std::string& address, std::int32_t port,
                      std::chrono::milliseconds bound) {
    const std::optional<std::uint32_t> host = parseIpv4(address);
    if (socket < 0 || port < 0 || port > 0xFFFF || !host) return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr.s_addr = *host;

    const auto deadline = std::chrono::steady_clock::now() + bound;
    if (!setBlocking(socket, false)) return false;
    bool connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    if (!connected && (errno == EINPROGRESS || errno == EINTR)) connected = awaitConnect(socket, deadline);
    return setBlocking(socket, true) && connected;
}

long sendOnce(int socket, const std::uint8_t* bytes, std::size_t length) {
    return static_cast<long>(::send(socket, bytes, length, MSG_NOSIGNAL));
}

std::size_t receiveReply(int socket, std::uint8_t* buffer, std::size_t capacity,
                         const ReplyLength& wholeLength, std::chrono::milliseconds quiet,
                         std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    auto lastArrival = Clock::now();
    std::size_t received = 0;
    while (received < capacity) {
        const std::size_t whole = wholeLength(buffer, received);
        if (whole == 0) break;
        const bool incomplete = received < whole;
        auto until = deadline;
        if (!incomplete) {
            if (quiet.count() <= 0) break;
            until = std::min(deadline, lastArrival + quiet);
        }
        // Rounded up: a truncated remainder would end the wait up to a millisecond early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            // A reply that is not whole yet may have come in full while this thread was held up: what
            // waits already is taken without a wait. After the whole part nothing more is taken, since a
            // byte that waits now may have come after the quiet spell.
            if (!incomplete) break;
            left = std::chrono::milliseconds(0);
        }
        const std::int32_t count =
            receiveWithin(socket, buffer + received, capacity - received, nullptr, left);
        if (count > 0) {
            received += static_cast<std::size_t>(count);
            lastArrival = Clock::now();
        } else {
            break;  // closed by the peer, failed, or nothing more within the wait
        }
    }
    return received;
}
