/*
 * Runs the simulated sensor's network loader on its own thread. restart joins any earlier run and
 * starts run, which waits restartDelay, broadcasts BOOTREQUESTs until a BOOTREPLY for this MAC
 * names an address, server and boot file, then reads that file over TFTP and stores it. finish
 * publishes the end phase and time under mutex_ and wakes waitForEnd, while say reports each step
 * on stdout. The loaderFault option and its counters inject faults at fixed points: no BOOTP send,
 * ignored replies, dropped or withheld ACKs, an aborted first transfer, or an ACK from a second
 * port.
 */
#include "sim/Loader.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include "sim/NodeResponder.h"
#include "sim/UniqueFd.h"

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint16_t bootpServerPort = 67;
constexpr std::uint16_t bootpClientPort = 68;
constexpr std::uint16_t tftpPort = 69;
constexpr std::size_t bootpSize = 300;
// A DATA packet carries at most 512 bytes after its 4-byte header; any shorter one ends the
// transfer.
constexpr std::size_t tftpBlock = 512;

// Opcodes of the TFTP packets the loader sends and reads.
constexpr std::uint8_t rrq = 1, data = 3, ack = 4, error = 5;

void say(const std::string& line) {
    std::printf("sensorsim: %s\n", line.c_str());
    std::fflush(stdout);
}

// Used when no interface was given: the interface holding the simulator's address. An unparsable
// or unmatched address gives an empty name, and openSocket then leaves its sockets untied.
std::string interfaceOf(const std::string& address) {
    in_addr wanted{};
    if (inet_pton(AF_INET, address.c_str(), &wanted) != 1) return {};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    // Frees the list on every return path, the early return inside the loop included.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == wanted.s_addr)
            return entry->ifa_name;
    }
    return {};
}

std::string addressText(std::uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr value{};
    value.s_addr = address;
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

sockaddr_in endpoint(std::uint32_t address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = address;
    result.sin_port = htons(port);
    return result;
}

// A UDP socket on `interfaceName` (when given), bound to any address and `port`.
UniqueFd openSocket(const std::string& interfaceName, std::uint16_t port, bool broadcast) {
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!socket.valid()) return socket;
    int on = 1;
    setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (broadcast) setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // The length counts the terminating zero. A failed tie yields an invalid socket, which callers
    // treat like a failed open.
    if (!interfaceName.empty() && setsockopt(socket.get(), SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                                             static_cast<socklen_t>(interfaceName.size() + 1)) != 0)
        return UniqueFd();
    sockaddr_in local = endpoint(INADDR_ANY, port);
    // Port 0 makes the kernel pick a free port, so each TFTP transfer starts from a new local
    // port.
    if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return UniqueFd();
    return socket;
}

void sendTo(const UniqueFd& socket, const std::vector<std::uint8_t>& bytes, const sockaddr_in& to) {
    sendto(socket.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// One datagram within `timeout` (cut into short waits so that `stop` is seen); -1 when none came.
template <typename StopFlag>
long receive(const UniqueFd& socket, std::uint8_t* buffer, std::size_t capacity, sockaddr_in& from,
             milliseconds timeout, const StopFlag& stopping) {
    const auto deadline = Clock::now() + timeout;
    while (!stopping()) {
        // Rounded up so a sub-millisecond remainder still polls once; each poll waits at most 50
        // ms, so a stop is seen within that.
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return -1;
        pollfd entry{socket.get(), POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 50))) <= 0) continue;
        socklen_t length = sizeof from;
        // MSG_DONTWAIT keeps a datagram that vanished after poll from blocking; a negative result
        // just loops to the deadline check.
        const long received = recvfrom(socket.get(), buffer, capacity, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &length);
        if (received >= 0) return received;
    }
    return -1;
}

std::vector<std::uint8_t> ackPacket(std::uint16_t block) {
    // Block number big-endian: block 258 gives the bytes 0 4 1 2.
    return {0, ack, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
}

std::vector<std::uint8_t> errorPacket(const std::string& message) {
    // An ERROR packet with error code 0, then the message and its terminating zero.
    std::vector<std::uint8_t> packet{0, error, 0, 0};
    packet.insert(packet.end(), message.begin(), message.end());
    packet.push_back(0);
    return packet;
}

std::string textAt(const std::uint8_t* bytes, std::size_t length) {
    // Stops at the first zero byte, or takes all `length` bytes when there is none, so an
    // unterminated field never reads past its slot.
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(bytes, 0, length));
    return std::string(reinterpret_cast<const char*>(bytes),
                       end ? static_cast<std::size_t>(end - bytes) : length);
}
}  // namespace

Loader::Loader(const SimOptions& options) : options_(options) {
    interface_ = options_.interface.empty() ? interfaceOf(options_.address) : options_.interface;
    // parseNodeMac throws std::invalid_argument for a malformed MAC, so construction fails with
    // it.
    const auto mac = parseNodeMac(options_.nodeMac);
    std::copy(mac.begin(), mac.end(), mac_);
}

Loader::~Loader() { stop(); }

void Loader::restart() {
    // The old thread is joined before the flag is cleared; clearing it first would let the old run
    // carry on beside the new one.
    stop();
    stopping_ = false;
    // Set before the thread starts, so phase() and away() report a run under way at once.
    phase_ = Phase::bootp;
    thread_ = std::thread(&Loader::run, this);
}

void Loader::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

bool Loader::waitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // finish changes phase_ under the same mutex before notifying, so no end can slip between this
    // predicate's check and the wait.
    return ended_.wait_for(lock, timeout, [this] {
        const Phase now = phase_.load();
        return now == Phase::stored || now == Phase::failed;
    });
}

std::vector<std::uint8_t> Loader::image() const {
    std::lock_guard lock(mutex_);
    return image_;
}

bool Loader::away() const {
    if (options_.loaderReturnMs <= 0) return false;
    const Phase now = phase_.load();
    if (now == Phase::bootp || now == Phase::tftp) return true;
    if (now == Phase::idle) return false;
    // After stored or failed: away until loaderReturnMs past the end, e.g. 500 means half a second
    // after finish.
    return Clock::now() < endedAt_.load() + milliseconds(options_.loaderReturnMs);
}

void Loader::finish(Phase phase, const std::string& line) {
    {
        std::lock_guard lock(mutex_);
        endedAt_ = Clock::now();
        phase_ = phase;
    }
    ended_.notify_all();
    say(line);
}

void Loader::run() {
    say("loader started");
    // The delay is slept in 20 ms slices so a stop is seen quickly; 200 ms is ten slices.
    for (auto waited = milliseconds(0); waited < restartDelay && !stopping(); waited += milliseconds(20))
        std::this_thread::sleep_for(milliseconds(20));
    BootReply reply;
    if (!requestBoot(reply)) {
        finish(Phase::failed, "loader failed: no boot reply");
        return;
    }
    say("boot reply: address " + addressText(reply.yourAddress) + ", server " +
        addressText(reply.serverAddress) + ", file " + reply.bootFile);

    phase_ = Phase::tftp;
    std::vector<std::uint8_t> image;
    bool received = false;
    // The aborted transfer's result is discarded. A stop during it returns without finish, so
    // phase_ stays tftp.
    if (options_.loaderFault == LoaderFault::sendError) {
        // The first transfer is broken off; a loader asks again, as after any failed transfer.
        readBootFile(reply, true, image);
        if (stopping()) return;
    }
    received = readBootFile(reply, false, image);
    if (!received) {
        finish(Phase::failed, "loader failed: image not received");
        return;
    }
    if (!options_.imagePath.empty()) {
        // Taken before storedImages_ grows, so "%n" is the coming count: the first stored image
        // gets 1.
        const std::string path = storagePath();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        // A failed write ends the run as failed, and image_ keeps the last stored image.
        if (!out) {
            finish(Phase::failed, "loader failed: cannot write " + path);
            return;
        }
    }
    const std::size_t size = image.size();
    {
        std::lock_guard lock(mutex_);
        image_ = std::move(image);
        ++storedImages_;
    }
    finish(Phase::stored, "image stored, " + std::to_string(size) + " bytes");
}

std::string Loader::storagePath() const {
    static const std::string placeholder = "%n";
    std::string path = options_.imagePath;
    const std::size_t at = path.find(placeholder);
    if (at == std::string::npos) return path;
    std::lock_guard lock(mutex_);
    // Only the first "%n" is replaced: "img%n.bin" after two stored images gives "img3.bin".
    return path.replace(at, placeholder.size(), std::to_string(storedImages_ + 1));
}

bool Loader::requestBoot(BootReply& reply) {
    const UniqueFd socket = openSocket(interface_, bootpClientPort, true);
    if (!socket.valid()) {
        say("loader: cannot open the BOOTP socket on '" + interface_ + "': " + std::strerror(errno));
        return false;
    }
    std::vector<std::uint8_t> request(bootpSize, 0);
    request[0] = 1;  // BOOTREQUEST
    request[1] = 1;  // Ethernet
    request[2] = 6;
    // A random transaction id per run, so a late reply meant for an earlier run fails the match
    // below. It is copied in host order, and the match compares the same bytes.
    const std::uint32_t xid = std::random_device{}();
    std::memcpy(&request[4], &xid, 4);
    std::memcpy(&request[28], mac_, 6);
    const sockaddr_in server = endpoint(INADDR_BROADCAST, bootpServerPort);
    int ignored = 0;

    for (int attempt = 0; attempt < maxBootRequests && !stopping(); ++attempt) {
        // With noBootp nothing is sent, yet each second is still spent listening, so the run fails
        // after maxBootRequests seconds unless a reply arrives anyway.
        if (options_.loaderFault != LoaderFault::noBootp) sendTo(socket, request, server);
        const auto due = Clock::now() + std::chrono::seconds(1);
        for (;;) {
            const auto left = std::chrono::ceil<milliseconds>(due - Clock::now());
            std::uint8_t buffer[1500];
            sockaddr_in from{};
            const long length =
                receive(socket, buffer, sizeof buffer, from, left, [this] { return stopping(); });
            // A timeout ends this second's wait and the next attempt sends again; a stop also
            // gives -1 and the outer loop ends.
            if (length < 0) break;
            // Ours: a BOOTREPLY with our transaction and our hardware address.
            if (length < 236 || buffer[0] != 2 || std::memcmp(buffer + 4, &xid, 4) != 0 ||
                std::memcmp(buffer + 28, mac_, 6) != 0)
                continue;
            // Counted over all attempts: with loaderIgnoreReplies 2 the first two matching replies
            // are dropped.
            if (ignored < options_.loaderIgnoreReplies) {
                ++ignored;  // as if this reply had been lost: ask again when the second is over
                say("boot reply ignored");
                continue;
            }
            std::memcpy(&reply.yourAddress, buffer + 16, 4);
            std::memcpy(&reply.serverAddress, buffer + 20, 4);
            reply.bootFile = textAt(buffer + 108, 128);
            return true;
        }
    }
    return false;
}

bool Loader::readBootFile(const BootReply& reply, bool abortWithError, std::vector<std::uint8_t>& image) {
    const UniqueFd socket = openSocket(interface_, 0, false);
    UniqueFd stranger;
    // A second socket on a different local port, used once to ACK a block as a stranger and log
    // how the server answers.
    if (options_.loaderFault == LoaderFault::wrongPortAck) stranger = openSocket(interface_, 0, false);
    if (!socket.valid()) return false;
    const auto stop = [this] { return stopping(); };

    std::vector<std::uint8_t> request{0, rrq};
    request.insert(request.end(), reply.bootFile.begin(), reply.bootFile.end());
    request.push_back(0);
    for (char c : std::string("octet")) request.push_back(static_cast<std::uint8_t>(c));
    request.push_back(0);

    image.clear();
    std::uint16_t expected = 1;
    std::uint16_t serverPort = 0;  // the server's transfer port, known from its first block
    int dropsLeft = options_.loaderFault == LoaderFault::dropAcks ? options_.loaderDropAcks : 0;
    bool strangerAcked = false;
    int requests = 0;

    while (!stopping()) {
        if (serverPort == 0) {
            // Five unanswered read requests, each given firstBlockTimeout (2 s), end the transfer
            // after about ten seconds.
            if (requests == maxReadRequests) return false;
            sendTo(socket, request, endpoint(reply.serverAddress, tftpPort));
            ++requests;
        }
        std::uint8_t buffer[tftpBlock + 4];
        sockaddr_in from{};
        const long length =
            receive(socket, buffer, sizeof buffer, from,
                    serverPort == 0 ? milliseconds(firstBlockTimeout) : milliseconds(blockTimeout), stop);
        if (length < 0) {
            if (serverPort == 0) continue;
            say("loader: no block " + std::to_string(expected) + " came");
            return false;
        }
        if (from.sin_addr.s_addr != reply.serverAddress || length < 4) continue;
        const std::uint16_t port = ntohs(from.sin_port);
        // Once the first DATA fixed the server's port, packets from any other port are skipped.
        if (serverPort != 0 && port != serverPort) continue;
        // Only the opcode's low byte is checked.
        if (buffer[1] == error) {
            say("loader: server error: " + textAt(buffer + 4, static_cast<std::size_t>(length) - 4));
            return false;
        }
        if (buffer[1] != data) continue;
        if (serverPort == 0) say("transfer port " + std::to_string(port));
        serverPort = port;
        const sockaddr_in server = endpoint(reply.serverAddress, serverPort);
        const auto block = static_cast<std::uint16_t>(buffer[2] << 8 | buffer[3]);
        // Block numbers wrap, so the block before 1 is 65535.
        const std::uint16_t previous = expected == 1 ? 65535 : static_cast<std::uint16_t>(expected - 1);

        // silent never ACKs, so the server keeps resending until it gives up, and the transfer
        // then ends by blockTimeout.
        if (options_.loaderFault == LoaderFault::silent) continue;
        // The image check keeps a first block numbered 65535 from being taken as a resend before
        // anything arrived.
        if (block == previous && !image.empty()) {
            sendTo(socket, ackPacket(block), server);  // our ACK was lost: say it again
            continue;
        }
        if (block != expected) continue;
        if (dropsLeft > 0) {
            --dropsLeft;  // as if this copy of the block had been lost
            continue;
        }
        // The abort happens on the first block that would be accepted, after any dropped copies.
        if (abortWithError) {
            sendTo(socket, errorPacket("Loader aborted"), server);
            say("loader: transfer aborted");
            return false;
        }
        if (stranger.valid() && !strangerAcked) {
            strangerAcked = true;
            sendTo(stranger, ackPacket(block), server);
            std::uint8_t answer[1500];
            sockaddr_in answerFrom{};
            const long answerLength =
                receive(stranger, answer, sizeof answer, answerFrom, milliseconds(2000), stop);
            if (answerLength >= 4)
                say("wrong-port ack answered: " + std::to_string(answerLength) + " bytes, opcode " +
                    std::to_string(answer[1]) + ", " +
                    textAt(answer + 4, static_cast<std::size_t>(answerLength) - 4));
            else
                say("wrong-port ack answered: nothing");
        }
        image.insert(image.end(), buffer + 4, buffer + length);
        sendTo(socket, ackPacket(block), server);
        // A full 512-byte payload means more follows: a 1024-byte image takes blocks of 512, 512
        // and 0 bytes.
        if (static_cast<std::size_t>(length) < tftpBlock + 4) return true;
        expected = expected == 65535 ? 1 : static_cast<std::uint16_t>(expected + 1);
    }
    return false;
}
