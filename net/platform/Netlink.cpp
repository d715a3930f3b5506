/*
 * A route netlink socket that sends one request at a time and matches replies by sequence number.
 * The constructor opens the socket, binds it, and sets a receive timeout; if any step fails it
 * closes the socket, so valid() reports false. send stamps a new sequence number. dump then
 * collects messages until NLMSG_DONE, and change waits for the NLMSG_ERROR acknowledgement.
 */
#include "net/platform/Netlink.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {
// Bounds each recv; a recv that times out returns a negative count, which fails the dump or
// change.
constexpr auto replyTimeout = std::chrono::milliseconds(1000);
constexpr std::size_t receiveSize = 32768;

// Calls `each` for every whole message in one receive; a message that claims more than arrived ends
// the walk. False when `each` asks to stop.
template <typename Each>
bool forEachMessage(const char* data, std::size_t size, Each each) {
    std::size_t offset = 0;
    // Subtracting is sound because the check below keeps offset at or below size.
    while (size - offset >= sizeof(nlmsghdr)) {
        const auto* message = reinterpret_cast<const nlmsghdr*>(data + offset);
        // A length below the header size, or beyond the bytes received, ends the walk instead of
        // reading past the buffer.
        if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > size - offset) break;
        if (!each(*message)) return false;
        offset += NLMSG_ALIGN(message->nlmsg_len);
        // Alignment padding after the last message can push offset past size.
        if (offset > size) break;
    }
    return true;
}
}  // namespace

Netlink::Netlink() : socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
    if (!socket.valid()) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // A zeroed nl_pid lets the kernel choose the port id.
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        !setReceiveTimeout(socket.get(), replyTimeout))
        socket.close();
}

bool Netlink::send(nlmsghdr& request) {
    if (!socket.valid()) return false;
    // Every request gets a new number, and dump and change ignore any reply carrying an older one.
    request.nlmsg_seq = ++sequence;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(socket.get(), &request, request.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel) == static_cast<ssize_t>(request.nlmsg_len);
}

bool Netlink::dump(nlmsghdr& request, const std::function<void(const nlmsghdr&)>& each) {
    request.nlmsg_flags |= NLM_F_REQUEST | NLM_F_DUMP;
    if (!send(request)) return false;
    std::vector<char> buffer(receiveSize);
    for (;;) {
        const ssize_t received = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
        if (received <= 0) return false;
        enum { going, done, failed } state = going;
        forEachMessage(buffer.data(), static_cast<std::size_t>(received), [&](const nlmsghdr& message) {
            // Messages left over from an earlier request carry another number and are skipped.
            if (message.nlmsg_seq != sequence) return true;
            if (message.nlmsg_type == NLMSG_DONE) state = done;
            if (message.nlmsg_type == NLMSG_ERROR) state = failed;
            // NLMSG_DONE and NLMSG_ERROR end the walk without reaching `each`; an error makes the
            // whole dump false.
            if (state != going) return false;
            each(message);
            return true;
        });
        // While neither has arrived, the loop reads the next part of the dump.
        if (state != going) return state == done;
    }
}

int Netlink::change(nlmsghdr& request) {
    request.nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    // EIO stands in when send failed with errno still at zero.
    if (!send(request)) return errno != 0 ? errno : EIO;
    std::vector<char> buffer(receiveSize);
    for (;;) {
        const ssize_t received = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
        if (received <= 0) return errno != 0 ? errno : EIO;
        int result = -1;
        forEachMessage(buffer.data(), static_cast<std::size_t>(received), [&](const nlmsghdr& message) {
            if (message.nlmsg_seq != sequence || message.nlmsg_type != NLMSG_ERROR) return true;
            // An error message too short to hold an nlmsgerr counts as EIO.
            if (message.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                result = EIO;
            else
                result = -static_cast<const nlmsgerr*>(NLMSG_DATA(&message))->error;
            return false;
        });
        // result stays -1 when no matching acknowledgement came in this batch, and the loop reads
        // again.
        if (result >= 0) return result;
    }
}
