#include "sim/CommandServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::uint8_t kStartByte = 0x01;
constexpr std::uint8_t kReplyBit = 0x80;
constexpr std::uint8_t kCmdUid = 0x01;
constexpr std::uint8_t kCmdRead = 0x02;
constexpr std::uint8_t kCmdWrite = 0x03;
constexpr std::uint8_t kCmdFwVersion = 0x0E;
constexpr std::uint8_t kCmdRestartLoader = 0x11;
constexpr std::uint8_t kCmdDumpBegin = 0x15;
constexpr std::uint8_t kCmdDumpEnd = 0x16;
constexpr std::uint8_t kCmdDeviceName = 0x17;
constexpr std::uint8_t kCmdSetDeviceName = 0x18;

constexpr std::size_t kReceiveSize = 4096;   // larger than any telegram the tool builds (1024)
constexpr std::size_t kMaxConnections = 16;  // further peers wait in the listen backlog
constexpr int kPollSliceMs = 500;            // the wake eventfd ends waits at once; this only bounds them

// The payload has exactly `size` bytes, or one more when that byte is the optional trailing 00.
bool payloadIs(std::span<const std::uint8_t> payload, std::size_t size) {
    return payload.size() == size || (payload.size() == size + 1 && payload.back() == 0x00);
}

bool isReplyLess(std::uint8_t command) {
    return command == kCmdRestartLoader || command == kCmdDumpBegin || command == kCmdDumpEnd;
}

// Length of the first telegram in a receive. The tool sends the next telegram right after a reply-less
// one, so both may arrive in one receive; every other telegram waits for its reply and arrives alone.
std::size_t firstTelegramLength(std::span<const std::uint8_t> received) {
    if (received.size() > 2 && received[0] == kStartByte && isReplyLess(received[1])) {
        std::size_t length = received[2] == 0x00 ? 3 : 2;
        if (length < received.size() && received[length] == kStartByte) {
            return length;
        }
    }
    return received.size();
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    char buffer[4];
    for (std::size_t i = 0; i < bytes.size() && i < 16; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02X ", bytes[i]);
        text += buffer;
    }
    if (bytes.size() > 16) {
        text += "...";
    }
    return text;
}

}  // namespace

CommandServer::CommandServer(DeviceMemory& memory, const SimOptions& options)
    : memory_(memory),
      options_(options),
      fault_(options.fault),
      replyDelayMs_(options.replyDelayMs),
      deviceName_(options.deviceName) {}

CommandServer::~CommandServer() { stop(); }

bool CommandServer::start() {
    if ((thread_.joinable() && !stopping_.load()) || refusingSocket_.valid()) {
        std::fprintf(stderr, "sensorsim: command server already started\n");
        return false;
    }
    stop();  // joins a thread that a handler asked to end
    try {
        auto version = parseFwVersion(options_.fwVersion);
        std::copy(version.begin(), version.end(), fwVersion_);
    } catch (const std::invalid_argument&) {
        std::fprintf(stderr, "sensorsim: bad firmware version '%s'\n", options_.fwVersion.c_str());
        return false;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.tcpPort);
    if (inet_pton(AF_INET, options_.address.c_str(), &address.sin_addr) != 1) {
        std::fprintf(stderr, "sensorsim: bad address '%s'\n", options_.address.c_str());
        return false;
    }
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) {
        std::fprintf(stderr, "sensorsim: socket: %s\n", std::strerror(errno));
        return false;
    }
    int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "sensorsim: bind %s:%u: %s\n", options_.address.c_str(), options_.tcpPort,
                     std::strerror(errno));
        return false;
    }
    sockaddr_in bound{};
    socklen_t boundSize = sizeof bound;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &boundSize) == 0) {
        boundPort_.store(ntohs(bound.sin_port));
    }
    if (fault_.load() == SimFault::refuseConnection) {
        // Bound but not listening: the kernel answers every connect with a reset.
        refusingSocket_ = std::move(listener);
        return true;
    }
    if (::listen(listener.get(), 16) != 0) {
        std::fprintf(stderr, "sensorsim: listen: %s\n", std::strerror(errno));
        return false;
    }
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.valid()) {
        std::fprintf(stderr, "sensorsim: eventfd: %s\n", std::strerror(errno));
        return false;
    }
    stopping_.store(false);
    thread_ = std::thread([this, socket = std::move(listener)]() mutable { serve(std::move(socket)); });
    return true;
}

void CommandServer::stop() {
    stopping_.store(true);
    if (wake_.valid()) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
    }
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            return;  // asked from a handler on the serving thread: it ends once the handler returns
        }
        thread_.join();
    }
    wake_.reset();
    refusingSocket_.reset();
}

std::vector<std::vector<std::uint8_t>> CommandServer::telegrams() const {
    std::lock_guard lock(mutex_);
    return telegrams_;
}

void CommandServer::setCommand17Handler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    command17Handler_ = std::move(handler);
}

std::string CommandServer::deviceName() const {
    std::lock_guard lock(mutex_);
    return deviceName_;
}

void CommandServer::serve(UniqueFd listener) {
    std::vector<Connection> connections;
    std::vector<std::uint8_t> buffer(kReceiveSize);
    while (!stopping_.load()) {
        std::vector<pollfd> fds;
        fds.push_back({wake_.get(), POLLIN, 0});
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
        if (ready <= 0 || (fds[0].revents & POLLIN) != 0) {
            continue;  // the loop test sees stopping_
        }
        // Connections first: fds[2 + i] belongs to connections[i] only until the vector changes.
        for (std::size_t i = connections.size(); i-- > 0;) {
            if (fds[2 + i].revents == 0) {
                continue;
            }
            ssize_t received = ::recv(connections[i].socket.get(), buffer.data(), buffer.size(), 0);
            if (received <= 0) {
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            handleReceived(connections[i], std::span(buffer.data(), static_cast<std::size_t>(received)));
            if (stopping_.load()) {
                return;
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (accepted.valid()) {
                connections_.fetch_add(1);
                if (fault_.load() != SimFault::refuseConnection) {
                    connections.push_back(Connection{std::move(accepted), false});
                }
            }
        }
    }
}

void CommandServer::handleReceived(Connection& connection, std::span<const std::uint8_t> received) {
    while (!received.empty() && !stopping_.load()) {
        std::size_t length = firstTelegramLength(received);
        std::span<const std::uint8_t> telegram = received.first(length);
        received = received.subspan(length);
        {
            std::lock_guard lock(mutex_);
            telegrams_.emplace_back(telegram.begin(), telegram.end());
        }
        if (auto reply = execute(connection, telegram)) {
            sendReply(connection, std::move(*reply));
        }
    }
}

std::optional<std::vector<std::uint8_t>> CommandServer::execute(Connection& connection,
                                                                std::span<const std::uint8_t> telegram) {
    auto reject = [&](const char* why) {
        std::fprintf(stderr, "sensorsim: telegram %s: %s\n", why, hex(telegram).c_str());
        return std::nullopt;
    };
    if (telegram.size() < 2 || telegram[0] != kStartByte) {
        return reject("without start byte and command");
    }
    const std::uint8_t command = telegram[1];
    const std::span<const std::uint8_t> payload = telegram.subspan(2);
    const std::uint8_t reply = static_cast<std::uint8_t>(command | kReplyBit);
    switch (command) {
        case kCmdUid: {
            if (!payloadIs(payload, 1) || payload[0] != 0x01) {
                return reject("UID request not 01 01 01 [00]");
            }
            const std::uint32_t uid = options_.uid;
            return std::vector<std::uint8_t>{kStartByte,
                                             reply,
                                             static_cast<std::uint8_t>(uid),
                                             static_cast<std::uint8_t>(uid >> 8),
                                             static_cast<std::uint8_t>(uid >> 16),
                                             static_cast<std::uint8_t>(uid >> 24)};
        }
        case kCmdFwVersion:
            if (!payloadIs(payload, 0)) {
                return reject("version request with payload");
            }
            return std::vector<std::uint8_t>{kStartByte,    reply,         fwVersion_[3],
                                             fwVersion_[2], fwVersion_[1], fwVersion_[0]};
        case kCmdRead:
            if (auto bytes = readMemory(payload)) {
                return bytes;
            }
            return reject("read not hi lo len [00] inside memory");
        case kCmdWrite:
            if (auto bytes = writeMemory(connection, payload)) {
                return bytes;
            }
            return reject("write not hi lo len data [00] inside memory");
        case kCmdDeviceName: {
            if (!payloadIs(payload, 0)) {
                return reject("name request with payload");
            }
            std::vector<std::uint8_t> bytes{kStartByte, reply};
            std::lock_guard lock(mutex_);
            bytes.insert(bytes.end(), deviceName_.begin(), deviceName_.end());
            return bytes;
        }
        case kCmdSetDeviceName: {
            std::span<const std::uint8_t> name = payload;
            if (!name.empty() && name.back() == 0x00) {
                name = name.first(name.size() - 1);
            }
            std::vector<std::uint8_t> bytes{kStartByte, reply};
            bytes.insert(bytes.end(), name.begin(), name.end());
            std::lock_guard lock(mutex_);
            deviceName_.assign(name.begin(), name.end());
            return bytes;
        }
        case kCmdRestartLoader: {
            if (!payloadIs(payload, 0)) {
                return reject("command 17 with payload");
            }
            std::function<void()> handler;
            {
                std::lock_guard lock(mutex_);
                handler = command17Handler_;
            }
            if (handler) {
                handler();
            }
            return std::nullopt;
        }
        case kCmdDumpBegin:
        case kCmdDumpEnd:
            if (!payloadIs(payload, 0)) {
                return reject("dump bracket with payload");
            }
            return std::nullopt;
        default:
            return reject("with unknown command");
    }
}

std::optional<std::vector<std::uint8_t>> CommandServer::readMemory(std::span<const std::uint8_t> payload) {
    if (payload.size() < 3 || !payloadIs(payload, 3)) {
        return std::nullopt;
    }
    const std::uint32_t address = static_cast<std::uint32_t>(payload[0] << 8 | payload[1]);
    const std::uint8_t length = payload[2];
    std::vector<std::uint8_t> data = memory_.read(address, length);
    if (data.size() != length) {
        return std::nullopt;
    }
    const std::uint32_t echo = fault_.load() == SimFault::wrongEcho ? (address + 1) & 0xFFFF : address;
    std::vector<std::uint8_t> bytes{kStartByte, static_cast<std::uint8_t>(kCmdRead | kReplyBit),
                                    static_cast<std::uint8_t>(echo >> 8), static_cast<std::uint8_t>(echo),
                                    length};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

std::optional<std::vector<std::uint8_t>> CommandServer::writeMemory(Connection& connection,
                                                                    std::span<const std::uint8_t> payload) {
    if (payload.size() < 3) {
        return std::nullopt;
    }
    const std::uint32_t address = static_cast<std::uint32_t>(payload[0] << 8 | payload[1]);
    const std::uint8_t length = payload[2];
    if (!payloadIs(payload, 3u + length) || !DeviceMemory::contains(address, length)) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> data = payload.subspan(3, length);
    const bool touchesFAddress =
        address < DeviceMemory::kFAddressAddress + 2 && DeviceMemory::kFAddressAddress < address + length;
    if (!touchesFAddress || connection.writeUnlocked) {
        memory_.write(address, data);
    }
    if (address == 0 &&
        std::equal(data.begin(), data.end(), std::begin(kWriteGuard), std::end(kWriteGuard))) {
        connection.writeUnlocked = true;
    }
    // The echo is what is stored now, so a refused write shows the bytes it did not change.
    std::vector<std::uint8_t> stored = memory_.read(address, length);
    const std::uint32_t echo = fault_.load() == SimFault::wrongEcho ? (address + 1) & 0xFFFF : address;
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(echo >> 8), static_cast<std::uint8_t>(echo),
                                    length};
    bytes.insert(bytes.end(), stored.begin(), stored.end());
    return bytes;
}

void CommandServer::sendReply(Connection& connection, std::vector<std::uint8_t> reply) {
    const SimFault fault = fault_.load();
    if (fault == SimFault::noReply) {
        return;
    }
    if (fault == SimFault::shortReply && !reply.empty()) {
        reply.pop_back();
    }
    if (int delay = replyDelayMs_.load(); delay > 0 && !waitOrStop(delay)) {
        return;
    }
    if (reply.empty()) {
        return;
    }
    // One send per reply: the tool takes a reply with a single receive.
    ssize_t sent = ::send(connection.socket.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(reply.size())) {
        std::fprintf(stderr, "sensorsim: reply of %zu bytes not sent whole (%zd)\n", reply.size(), sent);
    }
}

bool CommandServer::waitOrStop(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        pollfd wake{wake_.get(), POLLIN, 0};
        if (::poll(&wake, 1, static_cast<int>(left.count())) > 0) {
            return false;
        }
    }
}
