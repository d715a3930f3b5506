#pragma once

// A tiny blocking TCP client of the tests' own, so that the simulated sensor is checked without the
// tool's code on either side.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

class TestClient {
  public:
    TestClient(const std::string& address, std::uint16_t port) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Telegrams go out at once, not held back until the sensor acknowledges one it does not answer.
        int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
            connectError_ = errno;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~TestClient() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int connectError() const { return connectError_; }

    bool send(const Bytes& telegram) {
        return ::send(fd_, telegram.data(), telegram.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(telegram.size());
    }
    // One receive, as the tool makes it: nothing when no byte came within the time, empty when the peer
    // closed, else what the receive gave.
    std::optional<Bytes> receive(int timeoutMs = 2000) {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) <= 0) {
            return std::nullopt;
        }
        Bytes reply(4096);
        ssize_t n = ::recv(fd_, reply.data(), reply.size(), 0);
        reply.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return reply;
    }
    // What arrives until at least `count` bytes have come, across receives (or until one gets nothing).
    Bytes receiveAtLeast(std::size_t count) {
        Bytes bytes;
        while (bytes.size() < count) {
            std::optional<Bytes> piece = receive();
            if (!piece.has_value() || piece->empty()) break;
            bytes.insert(bytes.end(), piece->begin(), piece->end());
        }
        return bytes;
    }
    std::optional<Bytes> exchange(const Bytes& telegram, int timeoutMs = 2000) {
        if (!send(telegram)) {
            return std::nullopt;
        }
        return receive(timeoutMs);
    }

  private:
    int fd_ = -1;
    int connectError_ = 0;
};

inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
