/*
 * Runs a TCP server on one loopback address and port in a worker thread. The worker hands each
 * received telegram to a test-supplied script and acts on the Answer it returns. The constructor
 * binds and listens, and starts the worker only if both succeed, which ready() reports. The worker
 * serves one connection at a time: it reads, splits each read into telegrams, records each under
 * the mutex for telegrams(), then replies, stays silent or closes as scripted. The destructor sets
 * stopping, which the 20 ms polls notice, and joins the worker before closing the listener.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A TCP peer on a loopback address that answers each telegram as the test scripts it, byte for byte:
// for replies of exact layouts and lengths that a well-behaved sensor would never send.
class ScriptedPeer {
  public:
    struct Answer {
        enum class Kind { reply, replyAndClose, silence, close };
        // A default Answer is silence: nothing is sent and the connection stays open for the next
        // telegram.
        Kind kind = Kind::silence;
        Bytes bytes;
        static Answer reply(Bytes bytes) { return {Kind::reply, std::move(bytes)}; }
        // The reply, then the end of the connection: the client knows at once that no more comes.
        static Answer replyAndClose(Bytes bytes) { return {Kind::replyAndClose, std::move(bytes)}; }
        static Answer silence() { return {Kind::silence, {}}; }
        // This ends the connection without a reply, so the client reads end of stream.
        static Answer close() { return {Kind::close, {}}; }
    };
    using Script = std::function<Answer(const Bytes& telegram)>;

    ScriptedPeer(const std::string& address, std::uint16_t port, Script script) : script(std::move(script)) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        listening = ::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                    ::listen(listener, 8) == 0;
        // The worker starts last, so serve only ever sees a bound, listening socket.
        if (listening) worker = std::thread([this] { serve(); });
    }

    ~ScriptedPeer() {
        // The worker checks this flag only between polls, so the join waits up to about one poll
        // period, plus any script call still running.
        stopping = true;
        if (worker.joinable()) worker.join();
        ::close(listener);
    }

    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    bool ready() const { return listening; }

    // The copy is taken under the lock, so a test may call this while the worker is still
    // appending.
    std::vector<Bytes> telegrams() const {
        std::lock_guard lock(guard);
        return received;
    }

  private:
    static constexpr int pollMs = 20;

    // Waits for the socket to become readable, returning false when the peer is being stopped.
    bool awaitReadable(int socket) const {
        // The short poll timeout bounds how long a stop request goes unnoticed. A poll error or
        // timeout simply polls again.
        while (!stopping) {
            pollfd entry{socket, POLLIN, 0};
            if (::poll(&entry, 1, pollMs) > 0) return true;
        }
        return false;
    }

    void serve() {
        while (awaitReadable(listener)) {
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            // Connections are served one after another: a second client waits in the listen
            // backlog of 8 until this one ends.
            converse(connection);
            ::close(connection);
        }
    }

    void converse(int connection) {
        std::uint8_t buffer[4096];
        while (awaitReadable(connection)) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            // Zero means the client closed and a negative value is an error. Either ends the
            // conversation, and serve closes the socket.
            if (n <= 0) return;
            for (const Bytes& telegram : split(Bytes(buffer, buffer + n))) {
                {
                    std::lock_guard lock(guard);
                    received.push_back(telegram);
                }
                const Answer answer = script(telegram);
                // Closing returns before any send, so the telegrams still left from this receive
                // get no answer.
                if (answer.kind == Answer::Kind::close) return;
                if (answer.kind == Answer::Kind::reply || answer.kind == Answer::Kind::replyAndClose)
                    ::send(connection, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
                if (answer.kind == Answer::Kind::replyAndClose) return;
            }
        }
    }

    // Telegrams sent without waiting for a reply (01 11, 01 15, 01 16) may share a receive with the next.
    static std::vector<Bytes> split(const Bytes& chunk) {
        std::vector<Bytes> telegrams;
        std::size_t at = 0;
        // For example, 01 11 01 03 xx gives 01 11, then 01 03 xx. Requiring more than two bytes
        // left means a lone 01 11 skips the loop and becomes the final piece, so no empty telegram
        // is ever produced.
        while (chunk.size() - at > 2 && chunk[at] == 0x01 &&
               (chunk[at + 1] == 0x11 || chunk[at + 1] == 0x15 || chunk[at + 1] == 0x16)) {
            telegrams.emplace_back(chunk.begin() + static_cast<long>(at),
                                   chunk.begin() + static_cast<long>(at) + 2);
            at += 2;
        }
        telegrams.emplace_back(chunk.begin() + static_cast<long>(at), chunk.end());
        return telegrams;
    }

    Script script;
    int listener = -1;
    bool listening = false;
    std::atomic<bool> stopping{false};
    // The mutex is mutable so that the const telegrams() can lock it.
    mutable std::mutex guard;
    std::vector<Bytes> received;
    std::thread worker;
};
