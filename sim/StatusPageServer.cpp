/*
 * Serves the status page over HTTP/1.0 from one background thread. start binds through
 * bindTcpListener, opens the wake eventfd and hands the listening socket to serve. serve polls the
 * wake fd, the listener and up to sixteen peers in half-second slices. Each peer's bytes build up
 * until answer finds a whole request head; then one reply is sent and the connection is dropped.
 * stop raises the flag, signals and joins before closing the eventfd.
 */
#include "sim/StatusPageServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "sim/TcpListener.h"

namespace {

constexpr std::size_t kMaxRequestSize = 8192;         // a request head larger than this is answered 400
constexpr std::size_t kMaxConnections = 16;           // further peers wait in the listen backlog
constexpr auto kIdleLimit = std::chrono::seconds(5);  // a peer that sends no whole request is dropped
constexpr int kPollSliceMs = 500;

// Replaces the four HTML-special characters, so "a<b" becomes "a&lt;b"; every other byte,
// including multi-byte UTF-8, is copied unchanged.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Content-Length always gives the body's size, even when the body is left out, so a HEAD reply
// announces the length a GET would get.
std::string response(const char* status, const std::string& body, bool withBody) {
    std::string head =
        std::string("HTTP/1.0 ") + status +
        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n";
    return withBody ? head + body : head;
}

struct Connection {
    UniqueFd socket;
    std::string received;
    std::chrono::steady_clock::time_point since;
};

// The accepted sockets are blocking, so send may write only part of the bytes and this loops over
// the rest. It retries on EINTR and stops silently on any other failure, since the connection is
// dropped right after. MSG_NOSIGNAL keeps a peer that closed early from raising SIGPIPE.
void sendAll(int socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

struct Reply {
    std::string bytes;
    bool pageServed = false;  // the answer carries the page (counted)
};

// The answer to a request once its head is complete, or too large to wait for the rest; nothing while
// more may follow. Only the request line matters: "/data.shtml" by GET or HEAD gets the page.
std::optional<Reply> answer(const std::string& received,
                            const std::function<StatusPageServer::Identity()>& identity) {
    const std::size_t end = received.find("\r\n\r\n");
    // While the blank line ending the head is missing and at most 8192 bytes have arrived, the
    // answer waits. For example, 9000 bytes with no "\r\n\r\n" fall through to the 400 below.
    if (end == std::string::npos && received.size() <= kMaxRequestSize) return std::nullopt;
    const std::string line = received.substr(0, received.find("\r\n"));
    const std::size_t space = line.find(' ');
    const std::string method = line.substr(0, space);
    // For "GET /data.shtml?x=1 HTTP/1.0" the method is "GET" and, after the cuts at the space and
    // the '?', the target is "/data.shtml".
    std::string target = space == std::string::npos ? "" : line.substr(space + 1);
    target = target.substr(0, target.find(' '));
    target = target.substr(0, target.find('?'));
    if (end == std::string::npos || method.empty() || target.empty()) {
        return Reply{response("400 Bad Request", "<h1>400 Bad Request</h1>\n", true)};
    }
    // The path is checked before the method, so "POST /other" gets 404 rather than 405; a HEAD to
    // a wrong path gets a 404 without its body.
    if (target != "/data.shtml") {
        return Reply{response("404 Not Found", "<h1>404 Not Found</h1>\n", method != "HEAD")};
    }
    if (method != "GET" && method != "HEAD") {
        return Reply{response("405 Method Not Allowed", "<h1>405 Method Not Allowed</h1>\n", true)};
    }
    // identity is called only here, on the serving thread, once for each page answered.
    return Reply{response("200 OK", StatusPageServer::page(identity()), method == "GET"), true};
}

}  // namespace

StatusPageServer::StatusPageServer(std::string address, std::uint16_t port,
                                   std::function<Identity()> identity)
    : address_(std::move(address)), requestedPort_(port), identity_(std::move(identity)) {}

StatusPageServer::~StatusPageServer() { stop(); }

// Only the text fields are escaped, since numbers need none. The uid buffer holds "0x", eight hex
// digits and the NUL; for example, 0x1A2B becomes "0x00001a2b".
std::string StatusPageServer::page(const Identity& identity) {
    char uid[16];
    std::snprintf(uid, sizeof uid, "0x%08x", identity.uid);
    const std::string name = escaped(identity.deviceName);
    std::string rows;
    const std::pair<const char*, std::string> fields[] = {
        {"Device name", name},
        {"UID", uid},
        {"Firmware", escaped(identity.fwVersion)},
        {"Item number", std::to_string(identity.itemNumber)},
        {"Serial number", std::to_string(identity.serialNumber)},
        {"F-Address", std::to_string(identity.fAddress)},
    };
    for (const auto& [label, value] : fields) {
        rows += std::string("<tr><th>") + label + "</th><td>" + value + "</td></tr>\n";
    }
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + name +
           " - status</title></head>\n<body><h1>" + name + "</h1>\n<table>\n" + rows +
           "</table></body></html>\n";
}

bool StatusPageServer::start() {
    // A second start first joins any running thread and drops the old eventfd.
    stop();
    TcpListener listener = bindTcpListener(address_, requestedPort_, true);
    if (listener.failedAt == TcpListener::Step::address) {
        std::fprintf(stderr, "sensorsim: status page: bad address '%s'\n", address_.c_str());
        return false;
    }
    if (listener.failedAt != TcpListener::Step::none) {
        std::fprintf(stderr, "sensorsim: status page: cannot listen on %s:%u: %s\n", address_.c_str(),
                     requestedPort_, std::strerror(listener.error));
        return false;
    }
    // The port is stored before the thread starts, so port() is already valid when start returns
    // true.
    boundPort_.store(listener.boundPort);
    if (!wake_.open()) return false;
    // stop left the flag raised, so it must be cleared before the new thread checks it.
    stopping_.store(false);
    thread_ = std::thread(&StatusPageServer::serve, this, std::move(listener.socket));
    return true;
}

void StatusPageServer::stop() {
    // The wake fd is joined before it is closed, so the thread never polls a closed or reused
    // descriptor.
    stopping_.store(true);
    wake_.signal();
    if (thread_.joinable()) thread_.join();
    wake_.close();
}

// Only the address changes; the port requested at construction is kept.
bool StatusPageServer::restartOn(const std::string& address) {
    stop();
    address_ = address;
    return start();
}

void StatusPageServer::serve(UniqueFd listener) {
    std::vector<Connection> connections;
    char buffer[2048];
    while (!stopping_.load()) {
        std::vector<pollfd> fds;
        fds.push_back({wake_.fd(), POLLIN, 0});
        // With sixteen connections open the listener's entry is -1, which poll ignores, so new
        // peers wait in the backlog.
        fds.push_back({connections.size() < kMaxConnections ? listener.get() : -1, POLLIN, 0});
        for (const Connection& connection : connections) fds.push_back({connection.socket.get(), POLLIN, 0});
        // A poll failure other than EINTR ends the thread and closes every connection.
        if (::poll(fds.data(), fds.size(), kPollSliceMs) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) return;
        const auto now = std::chrono::steady_clock::now();
        // Connections first (their indexes follow the two fixed entries), then new ones.
        for (std::size_t i = connections.size(); i-- > 0;) {
            Connection& connection = connections[i];
            bool done = false;
            // revents also reports hang-ups and errors; recv then returns 0 or -1 and the
            // connection is dropped.
            if (fds[i + 2].revents != 0) {
                const ssize_t n = ::recv(connection.socket.get(), buffer, sizeof buffer, 0);
                if (n <= 0) {
                    done = true;
                } else {
                    connection.received.append(buffer, static_cast<std::size_t>(n));
                    if (const std::optional<Reply> reply = answer(connection.received, identity_)) {
                        if (reply->pageServed) pages_.fetch_add(1);
                        sendAll(connection.socket.get(), reply->bytes);
                        done = true;
                    }
                }
            } else if (now - connection.since > kIdleLimit) {
                done = true;
            }
            if (done) connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // Accepting after the loop keeps the new entry out of this pass, whose fds were built
        // without it.
        if (fds[1].revents != 0) {
            UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (peer.valid()) connections.push_back({std::move(peer), {}, now});
        }
    }
}
