#include "net/platform/NeighbourCache.h"

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "net/platform/AdapterList.h"
#include "net/platform/Netlink.h"
#include "net/platform/RightsHelper.h"

int deleteNeighbourEntry(int interfaceIndex, std::uint32_t ipv4) {
    struct {
        nlmsghdr header;
        ndmsg body;
        char attributes[RTA_SPACE(4)];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_DELNEIGH;
    request.body.ndm_family = AF_INET;
    request.body.ndm_ifindex = interfaceIndex;
    auto* destination =
        reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    destination->rta_type = NDA_DST;
    destination->rta_len = RTA_LENGTH(4);
    std::memcpy(RTA_DATA(destination), &ipv4, 4);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_SPACE(4);
    Netlink netlink;
    if (!netlink.valid()) return errno != 0 ? errno : EIO;
    const int result = netlink.change(request.header);
    if (result != EPERM || !rightsHelperServing()) return result;
    // Without CAP_NET_ADMIN the rights helper removes it, for an address the interface holds. Whatever it
    // answers, a refusal too, is this interface's answer: a caller that walks the interfaces goes on.
    const std::string name = interfaceName(interfaceIndex);
    if (name.empty()) return ENODEV;
    const RightsReply reply =
        askRightsHelper(RightsRequest{RightsRequestKind::removeNeighbour, name, ipv4}, nullptr);
    if (reply.status == RightsStatus::done) return reply.error;
    return reply.error != 0 ? reply.error : EPERM;
}
