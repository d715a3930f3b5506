/*
 * Simulates the node side of a UDP search, probe and address-assignment exchange on port 5142.
 * start records the interface's first address, opens a broadcast socket tied to the interface and
 * runs serve on a thread; serve polls that socket and the wake_ descriptor and passes each
 * datagram to handle. handle answers one-byte probes, answers searches with one datagram per
 * simulated node, and takes the address an assignment for this MAC carries. address_,
 * takenAddress_ and the two hooks are shared under mutex_; stop wakes and joins the thread, then
 * removes the address this responder added.
 */
#include "sim/NodeResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "sim/InterfaceAddress.h"

namespace {

constexpr std::uint16_t kNodePort = 5142;
constexpr std::size_t kDatagramSize = 18;
constexpr std::uint8_t kTypeSearch = 1;
constexpr std::uint8_t kTypeAssign = 2;  // also the type of the answer
constexpr std::uint8_t kProbe = 0x01;
// Not 01: a broadcast answer comes back to this socket and must not look like another probe.
constexpr std::uint8_t kProbeAnswer = 0x02;
constexpr int kSendAttempts = 50;

std::string dotted(std::uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}  // namespace

// Needs exactly 17 characters: six two-digit hex groups joined by ':', e.g. "0a:1B:..." starts
// with 10 and 27.
std::array<std::uint8_t, 6> parseNodeMac(const std::string& text) {
    std::array<std::uint8_t, 6> mac{};
    if (text.size() != 17) {
        throw std::invalid_argument("not a MAC address xx:xx:xx:xx:xx:xx");
    }
    for (std::size_t i = 0; i < 6; ++i) {
        const std::string part = text.substr(i * 3, 2);
        if ((i < 5 && text[i * 3 + 2] != ':') ||
            part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            throw std::invalid_argument("not a MAC address xx:xx:xx:xx:xx:xx");
        }
        // Both characters are hex digits by now, so strtoul converts the whole group.
        mac[i] = static_cast<std::uint8_t>(std::strtoul(part.c_str(), nullptr, 16));
    }
    return mac;
}

NodeResponder::NodeResponder(const SimOptions& options)
    : options_(options), mac_(parseNodeMac(options.nodeMac)) {}

NodeResponder::~NodeResponder() { stop(); }

void NodeResponder::setAssignHandler(AssignHandler handler) {
    std::lock_guard lock(mutex_);
    assignHandler_ = std::move(handler);
}

std::string NodeResponder::address() const {
    std::lock_guard lock(mutex_);
    return address_ != 0 ? dotted(address_) : "";
}

bool NodeResponder::start() {
    // A second start is refused while the thread exists; after stop has joined it, start may run
    // again.
    if (thread_.joinable()) {
        std::fprintf(stderr, "sensorsim: node side already started\n");
        return false;
    }
    if (options_.interface.empty()) {
        std::fprintf(stderr, "sensorsim: the node side needs --interface\n");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // 0 when the interface has no address, as for a factory-new node.
        address_ = firstInterfaceAddress(options_.interface);
    }
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    const int on = 1;
    if (!socket.valid() || ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        std::fprintf(stderr, "sensorsim: node socket: %s\n", std::strerror(errno));
        return false;
    }
    // Tied to the interface, the socket hears limited broadcasts and can send them even while the
    // interface has no address (as a factory-new node does).
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_BINDTODEVICE, options_.interface.c_str(),
                     static_cast<socklen_t>(options_.interface.size())) != 0) {
        std::fprintf(stderr, "sensorsim: tie node socket to %s: %s\n", options_.interface.c_str(),
                     std::strerror(errno));
        return false;
    }
    // A large send queue for the burst answerSearch sends (answerRepeat times nodes datagrams); a
    // refusal is ignored.
    int queue = 1 << 20;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kNodePort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "sensorsim: bind node port %u: %s\n", kNodePort, std::strerror(errno));
        return false;
    }
    if (!wake_.open()) {
        std::fprintf(stderr, "sensorsim: eventfd: %s\n", std::strerror(errno));
        return false;
    }
    // Moved in only after every setup step worked, so a failed start leaves socket_ as it was.
    socket_ = std::move(socket);
    thread_ = std::thread([this] { serve(); });
    return true;
}

void NodeResponder::stop() {
    // serve returns once wake_ is readable, so the join below does not wait for the 500 ms poll.
    wake_.signal();
    if (thread_.joinable()) {
        thread_.join();
    }
    wake_.close();
    socket_.reset();
    // Read after the join, so no takeAddress still runs; only an address this responder added is
    // removed, never the one found at start.
    std::uint32_t taken = 0;
    {
        std::lock_guard lock(mutex_);
        taken = std::exchange(takenAddress_, 0);
    }
    if (taken != 0) {
        changeInterfaceAddress(options_.interface, taken, options_.assignPrefix, false);
    }
}

void NodeResponder::serve() {
    std::uint8_t buffer[2048];
    for (;;) {
        pollfd entries[2] = {{socket_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
        const int ready = ::poll(entries, 2, 500);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "sensorsim: node poll: %s\n", std::strerror(errno));
            return;
        }
        // The wake signal is checked first, so a stop wins over datagrams still queued.
        if (entries[1].revents != 0) {
            return;
        }
        if ((entries[0].revents & POLLIN) == 0) {
            continue;
        }
        sockaddr_in sender{};
        socklen_t senderSize = sizeof sender;
        const ssize_t received = ::recvfrom(socket_.get(), buffer, sizeof buffer, 0,
                                            reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (received > 0) {
            handle(buffer, static_cast<std::size_t>(received), sender);
        }
    }
}

void NodeResponder::handle(const std::uint8_t* data, std::size_t length, const sockaddr_in& sender) {
    if (length == 1 && data[0] == kProbe) {
        answerProbe(sender);
    } else if (length >= kDatagramSize && data[0] == kTypeSearch) {
        answerSearch();
    } else if (length >= kDatagramSize && data[0] == kTypeAssign &&
               std::memcmp(data + 5, mac_.data(), 6) == 0) {
        std::uint32_t address = 0;
        std::memcpy(&address, data + 1, 4);
        // Our own answers come back with our MAC and our address (or none): no assignment.
        std::uint32_t current = 0;
        {
            std::lock_guard lock(mutex_);
            current = address_;
        }
        // Zero or the current address is ignored, which also covers our own search answers coming
        // back.
        if (address != 0 && address != current) {
            takeAddress(address);
        }
    }
}

void NodeResponder::answerSearch() {
    std::uint32_t current = 0;
    {
        std::lock_guard lock(mutex_);
        current = address_;
    }
    // The node is a factory-new one while it has no address: it answers from 0.0.0.0.
    std::uint8_t answer[kDatagramSize] = {};
    answer[0] = kTypeAssign;
    std::memcpy(answer + 1, &current, 4);
    // E.g. answerRepeat 2 and nodes 3 send six datagrams: the base MAC, base+1 and base+2, each
    // twice.
    for (int round = 0; round < options_.answerRepeat; ++round) {
        for (int node = 0; node < options_.nodes; ++node) {
            std::uint64_t mac = 0;
            // The MAC is treated as one 48-bit number so adding `node` carries: a base ending ff
            // plus 1 ends 01:00.
            for (std::uint8_t byte : mac_) {
                mac = mac << 8 | byte;
            }
            mac += static_cast<std::uint64_t>(node);
            for (int i = 5; i >= 0; --i, mac >>= 8) {
                answer[5 + i] = static_cast<std::uint8_t>(mac & 0xFF);
            }
            sendDatagram(answer, sizeof answer, htonl(INADDR_BROADCAST), kNodePort, 0);
        }
    }
    searches_.fetch_add(1);
}

void NodeResponder::setProbeSilence(std::function<bool()> silent) {
    std::lock_guard lock(mutex_);
    probeSilence_ = std::move(silent);
}

void NodeResponder::answerProbe(const sockaddr_in& sender) {
    std::uint32_t current = 0;
    std::function<bool()> silent;
    {
        std::lock_guard lock(mutex_);
        current = address_;
        silent = probeSilence_;
    }
    if (silent && silent()) return;
    // A node without an address never answers probes.
    if (options_.probeReply == ProbeReply::none || current == 0) {
        return;
    }
    const bool broadcast = options_.probeReply == ProbeReply::broadcast;
    // A broadcast answer goes to port 5142; a unicast one goes back to the sender's address and
    // port.
    if (sendDatagram(&kProbeAnswer, 1, broadcast ? htonl(INADDR_BROADCAST) : sender.sin_addr.s_addr,
                     broadcast ? kNodePort : ntohs(sender.sin_port), current)) {
        probes_.fetch_add(1);
    }
}

void NodeResponder::takeAddress(std::uint32_t address) {
    // The interface is changed first; on failure address_, takenAddress_ and the handler stay
    // untouched.
    if (!changeInterfaceAddress(options_.interface, address, options_.assignPrefix, true)) {
        return;
    }
    std::uint32_t previous = 0;
    AssignHandler handler;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(takenAddress_, address);
        address_ = address;
        handler = assignHandler_;
    }
    // The earlier assigned address is removed, so at most one assigned address stays on the
    // interface; the handler runs outside the lock.
    if (previous != 0 && previous != address) {
        changeInterfaceAddress(options_.interface, previous, options_.assignPrefix, false);
    }
    if (handler) {
        handler(dotted(address));
    }
}

bool NodeResponder::sendDatagram(const std::uint8_t* data, std::size_t length, std::uint32_t destination,
                                 std::uint16_t port, std::uint32_t source) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = destination;
    iovec part{const_cast<std::uint8_t*>(data), length};
    // Aligned for cmsghdr so CMSG_FIRSTHDR and CMSG_DATA may address the buffer.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &target;
    message.msg_namelen = sizeof target;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (source != 0) {
        // The probe answer must come from the node's address even when the interface has others.
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        // ipi_spec_dst sets the source address of this one datagram.
        info.ipi_spec_dst.s_addr = source;
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
    }
    // Up to 50 tries 200 µs apart, about 10 ms, ride out a full queue or an interrupted call;
    // other errors end at once.
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        if (::sendmsg(socket_.get(), &message, 0) == static_cast<ssize_t>(length)) {
            return true;
        }
        if (errno != ENOBUFS && errno != EAGAIN && errno != EINTR) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::fprintf(stderr, "sensorsim: node send: %s\n", std::strerror(errno));
    return false;
}
