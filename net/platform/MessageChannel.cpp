/*
 * Carries length-bounded messages, each optionally with one descriptor, over an AF_UNIX
 * SOCK_SEQPACKET pair. sendMessage attaches the descriptor as SCM_RIGHTS control data.
 * receiveMessage polls first and then reads without blocking, oversizes its buffer by one byte to
 * detect long messages, and hands received descriptors to collectDescriptors. peerClosed is what
 * tells an empty message apart from end of file.
 */
#include "net/platform/MessageChannel.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

bool openMessagePair(Socket& first, Socket& second) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    first = Socket(ends[0]);
    second = Socket(ends[1]);
    return true;
}

bool sendMessage(int channel, const std::vector<std::uint8_t>& message, int descriptor) {
    // iovec takes a non-const pointer; sendmsg only reads through it.
    iovec part{const_cast<std::uint8_t*>(message.data()), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // Control data is attached only when a descriptor is given, as one SCM_RIGHTS entry holding
    // one int.
    if (descriptor >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* entry = CMSG_FIRSTHDR(&header);
        entry->cmsg_level = SOL_SOCKET;
        entry->cmsg_type = SCM_RIGHTS;
        entry->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(entry), &descriptor, sizeof(int));
    }
    ssize_t sent;
    // MSG_NOSIGNAL makes a vanished peer show up as EPIPE instead of raising SIGPIPE.
    do sent = ::sendmsg(channel, &header, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent >= 0 && static_cast<std::size_t>(sent) == message.size();
}

namespace {

// Takes every descriptor out of the control data: the first to `keep` (when wanted), the rest closed.
void collectDescriptors(msghdr& header, Socket* keep) {
    for (cmsghdr* entry = CMSG_FIRSTHDR(&header); entry != nullptr; entry = CMSG_NXTHDR(&header, entry)) {
        if (entry->cmsg_level != SOL_SOCKET || entry->cmsg_type != SCM_RIGHTS) continue;
        // The count comes from the entry's length: CMSG_LEN(0) plus 8 bytes means two descriptors.
        const std::size_t count = (entry->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int descriptor = -1;
            std::memcpy(&descriptor, CMSG_DATA(entry) + i * sizeof(int), sizeof(int));
            Socket owned(descriptor);
            // Only the first descriptor, and only while `keep` is still empty, moves into `keep`;
            // every other one stays in `owned`.
            if (keep != nullptr && !keep->valid()) *keep = std::move(owned);
        }
    }
}

}  // namespace

MessageResult receiveMessage(int channel, std::vector<std::uint8_t>& message, std::size_t limit,
                             std::chrono::milliseconds timeout, Socket* descriptor) {
    // Emptying `descriptor` first lets collectDescriptors use valid() to tell whether one has been
    // kept yet, and means a call that gets none leaves none behind.
    if (descriptor != nullptr) descriptor->close();
    pollfd entry{channel, POLLIN, 0};
    int ready;
    // A negative timeout makes poll wait without limit; after EINTR the wait restarts with the
    // full timeout.
    do ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return MessageResult::failed;
    if (ready == 0) return MessageResult::timedOut;

    // One byte beyond `limit` lets an oversized message show itself: with limit 4, a 10-byte
    // message arrives as 5 bytes.
    message.assign(limit + 1, 0);
    iovec part{message.data(), message.size()};
    // Control space for four descriptors; collectDescriptors handles whatever arrived in it.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t received;
    // MSG_DONTWAIT keeps the read from blocking if the readiness poll saw has already passed;
    // EAGAIN then reports timedOut.
    do received = ::recvmsg(channel, &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    while (received < 0 && errno == EINTR);
    if (received < 0) return errno == EAGAIN ? MessageResult::timedOut : MessageResult::failed;
    collectDescriptors(header, descriptor);
    // End of file reads as a message of zero bytes; only a peer that closed or shut down its sending
    // side tells the two apart.
    if (received == 0 && peerClosed(channel)) return MessageResult::ended;
    // The buffer is cut back to the bytes actually received.
    message.resize(static_cast<std::size_t>(received));
    return MessageResult::message;
}

bool peerClosed(int channel) {
    // POLLHUP only comes once both directions are shut; a peer that half-closed sends nothing more.
    pollfd entry{channel, POLLIN | POLLRDHUP, 0};
    // A zero timeout makes this a check that never waits.
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

// A descriptor that is not a socket fails getsockopt and counts as no channel.
bool isMessageChannel(int descriptor) {
    int domain = 0, type = 0;
    socklen_t length = sizeof domain;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX)
        return false;
    length = sizeof type;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET;
}
