#include "net/platform/Netlink.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {
constexpr auto replyTimeout = std::chrono::milliseconds(1000);
constexpr std::size_t receiveSize = 32768;
}  // namespace

Netlink::Netlink() : socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
    if (!socket.valid()) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        !setReceiveTimeout(socket.get(), replyTimeout))
        socket.close();
}

bool Netlink::send(nlmsghdr& request) {
    if (!socket.valid()) return false;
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
        int left = static_cast<int>(received);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_seq != sequence) continue;
            if (message->nlmsg_type == NLMSG_DONE) return true;
            if (message->nlmsg_type == NLMSG_ERROR) return false;
            each(*message);
        }
    }
}

int Netlink::change(nlmsghdr& request) {
    request.nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    if (!send(request)) return errno != 0 ? errno : EIO;
    std::vector<char> buffer(receiveSize);
    for (;;) {
        const ssize_t received = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
        if (received <= 0) return errno != 0 ? errno : EIO;
        int left = static_cast<int>(received);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_seq != sequence || message->nlmsg_type != NLMSG_ERROR) continue;
            if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EIO;
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
            return -error->error;
        }
    }
}
