/*
 * Builds an IPv4 TCP socket in fixed steps: address, socket with SO_REUSEADDR, bind, port lookup,
 * then an optional listen. It stops at the first failure, reporting the step and errno.
 */
#include "sim/TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace {

constexpr int kListenBacklog = 16;

TcpListener failed(TcpListener result, TcpListener::Step step) {
    result.failedAt = step;
    // errno is read first because closing the socket may change it.
    result.error = errno;  // read before the socket is closed
    result.socket.reset();
    return result;
}

}  // namespace

TcpListener bindTcpListener(const std::string& address, std::uint16_t port, bool listen) {
    TcpListener result;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // No errno is kept for a bad address, so error stays 0.
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        result.failedAt = TcpListener::Step::address;
        return result;
    }
    result.socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;
    if (!result.socket.valid() ||
        ::setsockopt(result.socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return failed(std::move(result), TcpListener::Step::socket);
    }
    if (::bind(result.socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return failed(std::move(result), TcpListener::Step::bind);
    }
    sockaddr_in bound{};
    socklen_t boundSize = sizeof bound;
    // With port 0 this yields the port the kernel chose. If getsockname fails, boundPort stays 0
    // while the result still counts as a success.
    if (::getsockname(result.socket.get(), reinterpret_cast<sockaddr*>(&bound), &boundSize) == 0) {
        result.boundPort = ntohs(bound.sin_port);
    }
    if (listen && ::listen(result.socket.get(), kListenBacklog) != 0) {
        return failed(std::move(result), TcpListener::Step::listen);
    }
    return result;
}
