/*
 * Runs the sensor's TCP command side on one background thread. start() binds the listener and
 * starts serve(), which polls the wake signal, the listener and up to 16 connections and hands
 * each receive to handleReceived(). handleReceived() splits the receive into telegrams, logs and
 * stores each one, runs it through the shared CommandInterpreter and passes the reply to
 * sendReply(). sendReply() shapes the reply by the current fault, and it reads the atomics the
 * setters may change from other threads at each reply. Every pause goes through waitOrStop(), so
 * stop(), by setting stopping_ and signalling wake_, cuts delays short and ends the loop.
 */
#include "sim/CommandServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/TcpListener.h"

namespace {

constexpr std::size_t kReceiveSize = 4096;   // larger than any telegram the tool builds (1024)
constexpr std::size_t kMaxConnections = 16;  // further peers wait in the listen backlog
constexpr int kPollSliceMs = 500;            // the wake eventfd ends waits at once; this only bounds them

}  // namespace

CommandServer::CommandServer(DeviceMemory& memory, const SimOptions& options)
    : options_(options),
      interpreter_(memory, options),
      fault_(options.fault),
      faultCommand_(options.faultCommand),
      faultExtraBytes_(options.faultExtraBytes),
      lateByteMs_(options.lateByteMs),
      replyDelayMs_(options.replyDelayMs),
      replySegmentBytes_(options.replySegmentBytes),
      segmentPauseMs_(options.segmentPauseMs) {}

CommandServer::~CommandServer() { stop(); }

bool CommandServer::start() {
    // Counts as running only when a thread serves and has not been asked to stop, or when a
    // refusing socket is held. A thread that a handler asked to end is still joinable but
    // stopping, so it passes here and is joined by the stop() below.
    if ((thread_.joinable() && !stopping_.load()) || refusingSocket_.valid()) {
        std::fprintf(stderr, "sensorsim: command server already started\n");
        return false;
    }
    stop();  // joins a thread that a handler asked to end
    if (!interpreter_.configured()) {
        std::fprintf(stderr, "sensorsim: bad firmware version '%s'\n", options_.fwVersion.c_str());
        return false;
    }

    // The fault is read once here. Under refuseConnection the third argument is false, and the
    // socket is then kept only bound (see below).
    const bool refusing = fault_.load() == SimFault::refuseConnection;
    TcpListener listener = bindTcpListener(options_.address, options_.tcpPort, !refusing);
    if (listener.boundPort != 0) {  // known once bound, even when listen then fails
        boundPort_.store(listener.boundPort);
    }
    switch (listener.failedAt) {
        case TcpListener::Step::none:
            break;
        case TcpListener::Step::address:
            std::fprintf(stderr, "sensorsim: bad address '%s'\n", options_.address.c_str());
            return false;
        case TcpListener::Step::socket:
            std::fprintf(stderr, "sensorsim: socket: %s\n", std::strerror(listener.error));
            return false;
        case TcpListener::Step::bind:
            std::fprintf(stderr, "sensorsim: bind %s:%u: %s\n", options_.address.c_str(), options_.tcpPort,
                         std::strerror(listener.error));
            return false;
        case TcpListener::Step::listen:
            std::fprintf(stderr, "sensorsim: listen: %s\n", std::strerror(listener.error));
            return false;
    }
    if (refusing) {
        // Bound but not listening: the kernel answers every connect with a reset.
        refusingSocket_ = std::move(listener.socket);
        return true;
    }
    // Only the serving path needs the wake signal; a refusing start has no thread to wake.
    if (!wake_.open()) {
        std::fprintf(stderr, "sensorsim: eventfd: %s\n", std::strerror(errno));
        return false;
    }
    // The stop() above left stopping_ true; without this reset serve() would leave its loop before
    // the first poll.
    stopping_.store(false);
    // The listener socket moves into the thread, so only serve() touches it from now on.
    thread_ = std::thread(&CommandServer::serve, this, std::move(listener.socket));
    return true;
}

bool CommandServer::restartOn(const std::string& address) {
    // options_ is read by the serving thread, so the address is changed only after stop() has
    // joined it.
    stop();
    options_.address = address;
    return start();
}

void CommandServer::stop() {
    // stopping_ is set before the signal, so a thread woken by it sees the flag at its loop test.
    // wake_ is closed only after the join, so the thread never polls a closed descriptor.
    stopping_.store(true);
    wake_.signal();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            return;  // asked from a handler on the serving thread: it ends once the handler returns
        }
        thread_.join();
    }
    wake_.close();
    refusingSocket_.reset();
}

std::vector<std::vector<std::uint8_t>> CommandServer::telegrams() const {
    std::lock_guard lock(mutex_);
    return telegrams_;
}

void CommandServer::setCommand17Handler(std::function<void()> handler) {
    interpreter_.setCommand17Handler(std::move(handler));
}

std::string CommandServer::deviceName() const { return interpreter_.deviceName(); }

// Each pass rebuilds the poll set. fds[0] is the wake signal and fds[1] the listener, or -1 once
// 16 connections are open, which poll skips. fds[2 + i] is connections[i].
void CommandServer::serve(UniqueFd listener) {
    std::vector<Connection> connections;
    std::vector<std::uint8_t> buffer(kReceiveSize);
    while (!stopping_.load()) {
        std::vector<pollfd> fds;
        fds.push_back({wake_.fd(), POLLIN, 0});
        bool accepting = connections.size() < kMaxConnections;
        fds.push_back({accepting ? listener.get() : -1, POLLIN, 0});
        for (const Connection& connection : connections) {
            fds.push_back({connection.socket.get(), POLLIN, 0});
        }
        int ready = ::poll(fds.data(), fds.size(), kPollSliceMs);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "sensorsim: poll: %s\n", std::strerror(errno));
            return;
        }
        // A timeout, an EINTR or a wake all go back to the loop test. A wake skips the connections
        // that were readable in this pass.
        if (ready <= 0 || (fds[0].revents & POLLIN) != 0) {
            continue;  // the loop test sees stopping_
        }
        // Connections first: fds[2 + i] belongs to connections[i] only until the vector changes.
        for (std::size_t i = connections.size(); i-- > 0;) {
            // Walking down from the last connection, an erase at i shifts only entries already
            // handled, so every connection still to come keeps its fds slot. Any revents counts,
            // so a hangup or error reaches recv and drops the connection.
            if (fds[2 + i].revents == 0) {
                continue;
            }
            ssize_t received = ::recv(connections[i].socket.get(), buffer.data(), buffer.size(), 0);
            // 0 is an orderly close and a negative result an error; either way the connection and
            // its session are dropped.
            if (received <= 0) {
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            handleReceived(connections[i], std::span(buffer.data(), static_cast<std::size_t>(received)));
            // A command-17 handler may have called stop(); serve() returns at once, and the thread
            // is joined later.
            if (stopping_.load()) {
                return;
            }
        }
        // Accepting after the connection loop keeps the new entry out of this pass's fds indexing.
        if ((fds[1].revents & POLLIN) != 0) {
            UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (accepted.valid()) {
                // Each send leaves at once as a segment of its own, so that a split reply arrives split.
                const int on = 1;
                ::setsockopt(accepted.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                // Counts every accept, including peers dropped at once under a later
                // refuseConnection.
                connections_.fetch_add(1);
                // Under refuseConnection the accepted socket is not kept, so the peer sees the
                // connection close at once.
                if (fault_.load() != SimFault::refuseConnection) {
                    connections.push_back(Connection{std::move(accepted), {}});
                }
            }
        }
    }
}

// Example: if firstTelegramLength gives 5 for a 12-byte receive, the first pass handles 5 bytes,
// and the second pass starts on the remaining 7.
void CommandServer::handleReceived(Connection& connection, std::span<const std::uint8_t> received) {
    while (!received.empty() && !stopping_.load()) {
        std::size_t length = CommandInterpreter::firstTelegramLength(received);
        std::span<const std::uint8_t> telegram = received.first(length);
        received = received.subspan(length);
        {
            std::lock_guard lock(mutex_);
            // Every telegram is stored before it is run, malformed ones too.
            telegrams_.emplace_back(telegram.begin(), telegram.end());
        }
        if (options_.logTelegrams) {
            std::string line = "sensorsim: received";
            char byte[4];
            for (std::uint8_t b : telegram) {
                std::snprintf(byte, sizeof byte, " %02X", b);
                line += byte;
            }
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        // The command is the second byte. A one-byte telegram selects faults as command 0.
        const std::uint8_t command = telegram.size() > 1 ? telegram[1] : 0;
        const SimFault fault = faultFor(command);
        // wrongEcho is applied inside the interpreter; the other reply faults are applied by
        // sendReply().
        if (auto reply = interpreter_.execute(connection.session, telegram, fault == SimFault::wrongEcho)) {
            sendReply(connection, std::move(*reply), fault);
        }
    }
}

// refuseConnection is never narrowed to one command. Otherwise a negative faultCommand_ means
// every command: with faultCommand 0x11 and shortReply, only replies to 0x11 lose a byte.
SimFault CommandServer::faultFor(std::uint8_t command) const {
    const SimFault fault = fault_.load();
    if (fault == SimFault::refuseConnection) {
        return fault;
    }
    const int only = faultCommand_.load();
    return only < 0 || only == command ? fault : SimFault::none;
}

// Order: drop, reshape, delay, send in segments, then the optional late byte. A stop during any
// wait abandons whatever is still unsent.
void CommandServer::sendReply(Connection& connection, std::vector<std::uint8_t> reply, SimFault fault) {
    if (fault == SimFault::noReply) {
        return;
    }
    // shortReply drops the last byte, so a 6-byte reply goes out as 5.
    if (fault == SimFault::shortReply && !reply.empty()) {
        reply.pop_back();
    }
    if (fault == SimFault::longReply) {
        // Letters, so that a device name stays a plausible name, only longer than it should be.
        reply.insert(reply.end(), static_cast<std::size_t>(faultExtraBytes_.load()), 'x');
    }
    // The delay comes before the first byte. A stop during it drops the whole reply.
    if (int delay = replyDelayMs_.load(); delay > 0 && !waitOrStop(delay)) {
        return;
    }
    // Checked after the delay, so an empty reply (such as a one-byte reply under shortReply) still
    // waits but sends nothing.
    if (reply.empty()) {
        return;
    }
    // A negative segment size counts as 0, which sends the reply whole. Example: a 10-byte reply
    // with segment 4 goes out as 4, 4 and 2 bytes, with a pause before the second and third sends.
    const std::size_t segment = static_cast<std::size_t>(std::max(replySegmentBytes_.load(), 0));
    const std::size_t step = segment == 0 ? reply.size() : segment;
    for (std::size_t at = 0; at < reply.size(); at += step) {
        if (at > 0 && !waitOrStop(segmentPauseMs_.load())) {
            return;
        }
        const std::size_t length = std::min(step, reply.size() - at);
        ssize_t sent = ::send(connection.socket.get(), reply.data() + at, length, MSG_NOSIGNAL);
        // A partial or failed send ends the reply; no further segment and no late byte follow.
        if (sent != static_cast<ssize_t>(length)) {
            std::fprintf(stderr, "sensorsim: reply of %zu bytes not sent whole (%zd at %zu)\n", reply.size(),
                         sent, at);
            return;
        }
    }
    // The stray byte is sent only after the whole reply has left and the lateByteMs wait ran to
    // its end.
    if (fault == SimFault::lateByte && waitOrStop(lateByteMs_.load())) {
        // 01, the start byte: ahead of the next reply it looks like that reply's beginning.
        const std::uint8_t stray = 0x01;
        if (::send(connection.socket.get(), &stray, 1, MSG_NOSIGNAL) != 1) {
            std::fprintf(stderr, "sensorsim: late byte not sent\n");
        }
    }
}

// Loops because poll can return early on EINTR; the remaining time is recomputed on each pass.
// Returns false only when the wake descriptor turns readable, and ms <= 0 returns true at once.
bool CommandServer::waitOrStop(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Rounded up: a truncated remainder would end the wait up to a millisecond early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        pollfd wake{wake_.fd(), POLLIN, 0};
        if (::poll(&wake, 1, static_cast<int>(left.count())) > 0) {
            return false;
        }
    }
}
