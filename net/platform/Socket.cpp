#include "net/platform/Socket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "net/platform/RightsHelper.h"

namespace {
sockaddr_in toSockaddr(const UdpEndpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = endpoint.address;
    return address;
}
}  // namespace

std::optional<std::uint32_t> parseIpv4(const std::string& text) {
    in_addr value{};
    if (::inet_aton(text.c_str(), &value) == 0) return std::nullopt;
    return value.s_addr;
}

Socket::Socket(Socket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

Socket::~Socket() { close(); }

void Socket::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

Socket openUdpSocket() { return Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)); }

namespace {

// Without CAP_NET_RAW, a local datagram socket holds the descriptor number until the raw socket is tied
// to its interface: then the rights helper opens it, and it takes that number.
bool isRawStandIn(int socket) {
    int domain = 0, type = 0;
    socklen_t length = sizeof domain;
    if (::getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX) return false;
    length = sizeof type;
    return ::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
}

// The interface the socket is tied to, "" when none.
std::string tiedInterface(int socket) {
    char name[IFNAMSIZ] = {};
    socklen_t length = sizeof name;
    if (::getsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, name, &length) != 0) return {};
    return std::string(name, ::strnlen(name, sizeof name));
}

bool helperServesPort(std::uint16_t port) { return port == 67 || port == 69; }

}  // namespace

Socket openRawUdpSocket() {
    Socket raw(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP));
    if (raw.valid() || (errno != EPERM && errno != EACCES) || !rightsHelperServing()) return raw;
    return Socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

bool lockUdpPortFilter(int rawSocket, std::uint16_t port) {
    // A raw IPv4 socket hands the filter the packet from the IPv4 header on; the UDP ports follow the
    // header, whose length the MSH load reads. A packet too short for a load is dropped.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),  // protocol
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 7),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),  // fragment offset: only a first piece holds the ports
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1FFF, 5, 0),
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),  // X = IPv4 header length
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 0),   // source port
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 3, 0),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),  // destination port
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
    };
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    const int on = 1;
    if (::setsockopt(rawSocket, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0 ||
        ::setsockopt(rawSocket, SOL_SOCKET, SO_LOCK_FILTER, &on, sizeof on) != 0)
        return false;
    // Packets that came in before the filter are still queued.
    std::uint8_t discard[1];
    while (::recv(rawSocket, discard, sizeof discard, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
    }
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

bool shutForSending(int rawSocket) {
    // An unconnected datagram socket answers ENOTCONN, yet the shutdown is recorded all the same.
    return ::shutdown(rawSocket, SHUT_WR) == 0 || errno == ENOTCONN;
}

bool tieToInterface(int socket, const std::string& interfaceName) {
    if (interfaceName.empty()) return false;
    if (isRawStandIn(socket))
        return takeSocketFromHelper(socket, RightsRequest{RightsRequestKind::rawSocket, interfaceName});
    return ::setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                        static_cast<socklen_t>(interfaceName.size())) == 0;
}

bool setReceiveTimeout(int socket, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
}

void enlargeReceiveBuffer(int socket, int bytes) {
    // A queue that the rights helper made large already must not shrink to the unprivileged ceiling.
    int current = 0;
    socklen_t length = sizeof current;
    if (::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &current, &length) == 0 && current >= bytes) return;
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

bool enableReuseAddress(int socket) {
    const int on = 1;
    return ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool enableBroadcast(int socket) {
    const int on = 1;
    return ::setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

bool bindIpv4(int socket, const UdpEndpoint& local) {
    const sockaddr_in address = toSockaddr(local);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    // The BOOTP and TFTP ports: the rights helper binds a socket tied to the same interface.
    if (errno != EACCES || !helperServesPort(local.port) || !rightsHelperServing()) return false;
    const std::string interfaceName = tiedInterface(socket);
    if (interfaceName.empty()) {
        errno = EACCES;
        return false;
    }
    return takeSocketFromHelper(
        socket, RightsRequest{RightsRequestKind::serverSocket, interfaceName, local.address, local.port});
}

bool sendDatagram(int socket, const void* data, std::size_t length, const UdpEndpoint& destination) {
    const sockaddr_in address = toSockaddr(destination);
    ssize_t sent;
    do {
        sent = ::sendto(socket, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                        sizeof address);
    } while (sent < 0 && errno == EINTR);
    return sent >= 0 && static_cast<std::size_t>(sent) == length;
}

std::int32_t receiveWithin(int socket, std::uint8_t* buffer, std::size_t capacity, UdpEndpoint* sender,
                           std::chrono::milliseconds timeout) {
    if (socket < 0) {
        errno = EBADF;
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // What is queued already is taken without a wait: a busy segment sends faster than one poll per
        // packet would allow.
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t received = ::recvfrom(socket, buffer, capacity, MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received >= 0) {
            if (sender != nullptr) {
                sender->address = from.sin_addr.s_addr;
                sender->port = ntohs(from.sin_port);
            }
            return static_cast<std::int32_t>(received);
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = EAGAIN;
            return -1;
        }
        pollfd entry{socket, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return -1;
    }
}
